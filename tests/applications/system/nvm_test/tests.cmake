# nvm_test in a shell on a pipe, over the NVM service on the nvm3 stand-in and the NWP model.
vexa_add_test(nvm_test_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nvm_test_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_nvm_test vexa_nvm vexa_sdk vexa_nwp vexa_core_test_support
    TIMEOUT 120)
target_include_directories(nvm_test_test PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/applications/system ${CMAKE_SOURCE_DIR}/tests/lib/cli
    ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
