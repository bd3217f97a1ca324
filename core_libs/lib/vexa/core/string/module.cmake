# VexaString; its header is core/string.h beside this folder.
vexa_add_library(vexa_string
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/string.cpp
    INCLUDES ../..
    DEPS vexa_core vexa_print)
