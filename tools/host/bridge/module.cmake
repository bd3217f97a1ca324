# The host's side of the frame bridge: the WifiData channel's reassembly and intercom-host bridge.
vexa_add_library(vexa_host_bridge PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/intercom_host_wifi_data.cpp
        ${CMAKE_CURRENT_LIST_DIR}/intercom_host_bridge_tool.cpp
    INCLUDES .
    DEPS vexa_host vexa_host_cli vexa_host_wifi)
