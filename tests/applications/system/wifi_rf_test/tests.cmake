# wifi_rf_test in a shell on a pipe, over the client-interface hooks and the NWP model's RF half with
# scripted statistics reports.
vexa_add_test(wifi_rf_test_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_rf_test_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_wifi_rf_test vexa_sdk_nwp vexa_wifi vexa_sdk vexa_nwp vexa_core_test_support
    TIMEOUT 120)
target_include_directories(wifi_rf_test_test PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/applications/system ${CMAKE_SOURCE_DIR}/tests/lib/cli
    ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
