# The compiled-in radio configuration of the Wi-Fi service.
vexa_add_library(vexa_wifi_config
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_config.cpp
    INCLUDES .
    DEPS vexa_sdk_nwp)
