# The host's side of the BLE peripheral: channel Ble's frame, status and characteristic pack codecs, and
# intercom-host ble.
vexa_add_library(vexa_host_ble PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_host_ble.cpp
    INCLUDES .
    DEPS vexa_host)
vexa_add_library(vexa_host_ble_tool PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_host_ble_tool.cpp
    INCLUDES .
    DEPS vexa_host_ble vexa_host_cli)
