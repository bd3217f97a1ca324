# vexa_sdk_nwp: the network processor's SDK layer (boot, Wi-Fi client, network hooks, raw frames) over
# the NWP model of sim/nwp. Later SDK modules (crypto, common flash, BLE, RF tests) add their own files
# here and reach the NWP through include/sli_nwp.h.
vexa_add_library(vexa_sdk_nwp PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/src/sl_si91x_common_flash.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/sl_si91x_core.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/sl_net.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/sl_net_credential.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/sl_wifi_client.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/rsi_bt_common.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/rsi_ble.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/rsi_ble_callbacks.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/sl_si91x_crypto.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/rsi_ble_test_mode.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/sl_si91x_rf_test.cpp
    INCLUDES include
    DEPS vexa_nwp vexa_cmsis_os2 vexa_sdk vexa_rtos)
