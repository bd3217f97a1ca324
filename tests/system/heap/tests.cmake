# The heap budget of the whole board: the firmware's own boot with the host library on USART0, the Wi-Fi
# join, the BLE services and a Matter fabric, in virtual time.
vexa_add_test(heap_budget_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap_budget_test.cpp
    DEPS vexa_target vexa_applications vexa_board vexa_sdk vexa_sim_harness intercom_test_board vexa_host_wifi
        vexa_host_ble vexa_host_matter vexa_nwp vexa_core_test_support mbedtls
    TIMEOUT 180)
target_include_directories(heap_budget_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/matter/data_model)
vexa_use_test_attestation(heap_budget_test)
