# The BLE service and its GATT service framework on the booted board, with a stand-in for the worker.
vexa_add_test(ble_service_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ble_service_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ble_worker_fake.cpp
    DEPS vexa_ble_service intercom_test_board vexa_host_ble vexa_core_test_support
    TIMEOUT 120)
target_include_directories(ble_service_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
