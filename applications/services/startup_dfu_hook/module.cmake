# The start-up update hook. Its start entry (which opens the host link's record) joins once the intercom
# service is in the build.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_startup_dfu_hook
    SOURCES
        ${here}/startup_dfu_hook.cpp
    INCLUDES .
    DEPS vexa_core vexa_input vexa_status_lights vexa_intercom)
