# The Wi-Fi service: the station for the host on channel WifiControl, record "wifi", and its data path
# (the lwIP interface and the frame bridge on channel WifiData).
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_wifi
    SOURCES
        ${here}/wifi.cpp
        ${here}/wifi_net.cpp
    INCLUDES .
    DEPS vexa_core vexa_intercom vexa_sdk_nwp vexa_wifi_config vexa_network lwip)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS wifi_srv vexa_wifi)
