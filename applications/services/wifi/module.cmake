# The Wi-Fi service: the station for the host on channel WifiControl, and record "wifi".
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_wifi
    SOURCES
        ${here}/wifi.cpp
        ${here}/wifi_net_standin.cpp
    INCLUDES .
    DEPS vexa_core vexa_intercom vexa_sdk_nwp vexa_wifi_config)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS wifi_srv vexa_wifi)
