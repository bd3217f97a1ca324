# `crypto` in a shell on a pipe, over the key store and the NWP model's flash and accelerator.
vexa_add_test(crypto_command_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_command_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_crypto_cli vexa_sdk vexa_nwp vexa_storage vexa_core_test_support mbedtls
    TIMEOUT 120)
target_include_directories(crypto_command_test PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/applications/system ${CMAKE_SOURCE_DIR}/tests/lib/cli
    ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core
    ${CMAKE_SOURCE_DIR}/tests/targets/m52/vexa_hal)
