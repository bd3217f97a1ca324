# lwIP's operating-system port; lwIP itself is built from the cached sources (cmake/deps.cmake).
vexa_add_library(vexa_lwip_port
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lwip_glue.cpp
    DEPS lwip vexa_core vexa_hal)
target_link_libraries(lwip PUBLIC vexa_lwip_port)
