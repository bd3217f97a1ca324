vexa_add_library(vexa_sl_rps
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sl_rps.cpp
    INCLUDES .
    DEPS vexa_core)
