# The host's side of the front panel: the Input channel's events and the StatusLights channel's
# commands, over the host library's link.
vexa_add_library(vexa_host_panel PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/intercom_host_panel.cpp
        ${CMAKE_CURRENT_LIST_DIR}/intercom_host_panel_tool.cpp
    INCLUDES .
    DEPS vexa_host vexa_host_cli)
