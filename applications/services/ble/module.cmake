# BLE: the service "BleSrv" with its host protocol, the GATT service framework and the service table
# (vexa_ble_service), and the worker that drives the BLE stack, with advertising and bonding
# (vexa_ble_worker). The two call each other, a cycle the static libraries declare; the firmware links
# vexa_ble. The worker's files are picked up from its folder.
set(here ${CMAKE_CURRENT_LIST_DIR})
file(GLOB vexa_ble_worker_sources CONFIGURE_DEPENDS ${here}/worker/*.cpp)
vexa_add_library(vexa_ble_worker
    SOURCES ${vexa_ble_worker_sources}
    INCLUDES worker
    DEPS vexa_core vexa_sdk_nwp vexa_nvm vexa_ble_service)
vexa_add_library(vexa_ble_service
    SOURCES
        ${here}/ble.cpp
        ${here}/ble_command_engine.cpp
        ${here}/service/ble_characteristic.cpp
        ${here}/service/ble_service.cpp
        ${here}/service/ble_service_config.cpp
    INCLUDES . service worker
    DEPS vexa_core vexa_intercom)
add_library(vexa_ble INTERFACE)
target_link_libraries(vexa_ble INTERFACE vexa_ble_service vexa_ble_worker)
target_link_libraries(vexa_ble_service PUBLIC vexa_ble_worker)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS ble_srv vexa_ble)
