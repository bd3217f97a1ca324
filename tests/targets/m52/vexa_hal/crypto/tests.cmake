vexa_add_test(vexa_hal_crypto_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_crypto_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_random_test.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_chip vexa_sim_harness vexa_core_test_support mbedtls)

vexa_add_benchmark(vexa_hal_crypto_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_crypto_bench.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_chip vexa_sim_harness vexa_core_test_support mbedtls)
