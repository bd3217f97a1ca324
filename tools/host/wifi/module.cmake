# The host's side of the Wi-Fi station: the WifiControl channel's codec and intercom-host wifi.
vexa_add_library(vexa_host_wifi PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/intercom_host_wifi.cpp
        ${CMAKE_CURRENT_LIST_DIR}/intercom_host_wifi_tool.cpp
    INCLUDES .
    DEPS vexa_host vexa_host_cli)
