vexa_add_library(vexa_containers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe.cpp
    INCLUDES .
    DEPS vexa_core)
