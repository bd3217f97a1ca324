# The NWP model's RF test half through the SDK calls: BLE PER and DTM, and the Wi-Fi transmit test,
# statistics reports and calibration store.
foreach(name sdk_nwp_ble_rf_test sdk_nwp_wifi_rf_test)
    vexa_add_test(${name}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
        DEPS vexa_sdk_nwp vexa_nwp vexa_sdk vexa_core_test_support vexa_sim_harness)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp)
endforeach()
