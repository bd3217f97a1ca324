vexa_add_library(vexa_print
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/printf_tiny.cpp
    INCLUDES .
    DEPS vexa_core)
