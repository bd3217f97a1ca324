# The input service. Its host-link glue (the service entry, channel Input) joins once the intercom
# service is in the build.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_input
    SOURCES
        ${here}/input.cpp
    INCLUDES .
    DEPS vexa_core vexa_hal)
