# ble_ibeacon in a shell on a pipe, over the NWP model's BLE model and its scripted centrals.
vexa_add_test(ble_ibeacon_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_ibeacon_test.cpp
    DEPS vexa_ble_ibeacon vexa_sdk vexa_nwp vexa_core_test_support mbedtls
    TIMEOUT 120)
target_include_directories(ble_ibeacon_test PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/applications/system ${CMAKE_SOURCE_DIR}/tests/lib/cli
    ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
