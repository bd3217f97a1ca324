# The start-up update hook: the update indication on the status light while Start is held at power-up.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_startup_dfu_hook
    SOURCES
        ${here}/startup_dfu_hook.cpp
        ${here}/startup_dfu_hook_start.cpp
    INCLUDES .
    DEPS vexa_core vexa_input vexa_status_lights vexa_intercom)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS startup_dfu_hook_on_system_start vexa_startup_dfu_hook)
