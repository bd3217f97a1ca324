# BLE: the service "BleSrv" with its host protocol, the GATT service framework and the service table
# (vexa_ble_service), over the worker that drives the BLE stack, with advertising and bonding
# (vexa_ble_worker). The service calls the worker; the worker reaches the service only through the
# hooks and the connection report the service hands it. The firmware links vexa_ble. The worker's
# files are picked up from its folder.
set(here ${CMAKE_CURRENT_LIST_DIR})
file(GLOB vexa_ble_worker_sources CONFIGURE_DEPENDS ${here}/worker/*.cpp)
vexa_add_library(vexa_ble_worker
    SOURCES ${vexa_ble_worker_sources}
    INCLUDES worker
    DEPS vexa_core vexa_sdk_nwp vexa_nvm)
vexa_add_library(vexa_ble_service
    SOURCES
        ${here}/ble.cpp
        ${here}/ble_command_engine.cpp
        ${here}/service/ble_characteristic.cpp
        ${here}/service/ble_service.cpp
        ${here}/service/ble_service_config.cpp
    INCLUDES . service
    DEPS vexa_core vexa_intercom vexa_ble_worker)
add_library(vexa_ble INTERFACE)
target_link_libraries(vexa_ble INTERFACE vexa_ble_service)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS ble_srv vexa_ble)
