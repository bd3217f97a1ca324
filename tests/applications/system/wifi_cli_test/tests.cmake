# wifi_cli_test typed into a shell on a pipe, over the NWP model and its air, beside nvm_test on the NVM
# service.
vexa_add_test(wifi_cli_test_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_cli_test_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_wifi_cli_test vexa_nvm_test vexa_nvm vexa_sdk vexa_nwp vexa_core_test_support
    TIMEOUT 120)
target_include_directories(wifi_cli_test_test PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/applications/system ${CMAKE_SOURCE_DIR}/tests/lib/cli
    ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
