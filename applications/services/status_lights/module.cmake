# The status light service. Its host-link glue (the service entry, channel StatusLights) joins once the
# intercom service is in the build.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_status_lights
    SOURCES
        ${here}/status_lights.cpp
        ${here}/status_lights_presets.cpp
    INCLUDES .
    DEPS vexa_core vexa_hal vexa_toolbox)
