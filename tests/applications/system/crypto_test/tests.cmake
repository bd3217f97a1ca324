# crypto_test in a shell on a pipe, over the crypto layer, PSA and the NWP model's accelerator.
vexa_add_test(crypto_test_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_test_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_crypto_test vexa_sdk vexa_nwp vexa_core_test_support mbedtls
    TIMEOUT 120)
target_include_directories(crypto_test_test PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/applications/system ${CMAKE_SOURCE_DIR}/tests/lib/cli
    ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
