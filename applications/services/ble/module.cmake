# BLE: the service "BleSrv" with its host protocol, the GATT service framework and the service table
# (vexa_ble_service), and the worker that drives the BLE stack, with advertising and bonding
# (vexa_ble_worker). The two call each other; the firmware links both. The worker's files are picked up
# from its folder.
set(here ${CMAKE_CURRENT_LIST_DIR})
file(GLOB vexa_ble_worker_sources CONFIGURE_DEPENDS ${here}/worker/*.cpp)
vexa_add_library(vexa_ble_worker
    SOURCES ${vexa_ble_worker_sources}
    INCLUDES worker
    DEPS vexa_core vexa_string vexa_sdk_nwp vexa_nvm vexa_ble_service)
vexa_add_library(vexa_ble_service
    SOURCES
        ${here}/service/ble_characteristic.cpp
        ${here}/service/ble_service_config.cpp
    INCLUDES . service worker
    DEPS vexa_core vexa_string vexa_intercom)
