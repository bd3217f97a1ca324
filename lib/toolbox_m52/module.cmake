vexa_add_library(vexa_toolbox
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/color.cpp
        ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp
        ${CMAKE_CURRENT_LIST_DIR}/hex.cpp
        ${CMAKE_CURRENT_LIST_DIR}/property.cpp
        ${CMAKE_CURRENT_LIST_DIR}/strint.cpp
    INCLUDES .
    DEPS vexa_core)
