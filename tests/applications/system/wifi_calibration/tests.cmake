# wifi_calibration in a shell on a pipe, over the client-interface hooks and the NWP model's RF half.
vexa_add_test(wifi_calibration_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_calibration_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_wifi_calibration vexa_sdk_nwp vexa_wifi vexa_sdk vexa_nwp vexa_core_test_support
    TIMEOUT 120)
target_include_directories(wifi_calibration_test PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/applications/system ${CMAKE_SOURCE_DIR}/tests/lib/cli
    ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
