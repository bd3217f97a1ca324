# The status light service: presets and brightness on the RGB light, and its host link (channel
# StatusLights).
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_status_lights
    SOURCES
        ${here}/status_lights.cpp
        ${here}/status_lights_presets.cpp
        ${here}/status_lights_srv.cpp
    INCLUDES .
    DEPS vexa_core vexa_hal vexa_toolbox vexa_intercom)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS status_lights_srv vexa_status_lights)
