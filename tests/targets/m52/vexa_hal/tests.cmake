vexa_add_test(vexa_hal_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/hal_test_support.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_clock_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_dma_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_gpio_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_interrupt_test.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_chip vexa_sim_harness)

vexa_add_test(vexa_hal_serial_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/hal_test_support.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_serial_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_serial_control_test.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_chip vexa_sim_harness)
target_include_directories(vexa_hal_serial_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/chip)

vexa_add_benchmark(vexa_hal_serial_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_serial_bench.cpp
    DEPS vexa_target vexa_hal vexa_core vexa_sdk vexa_chip vexa_sim_harness)

vexa_add_test(vexa_hal_info_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_info_test.cpp
        ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_hal_info vexa_sdk_nwp vexa_nwp vexa_sdk vexa_core_test_support vexa_sim_harness)
target_include_directories(vexa_hal_info_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp)

# The panel's PWM and encoder drivers.
vexa_add_test(vexa_hal_panel_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/hal_test_support.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_pwm_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_qei_test.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_chip vexa_sim_harness)

# The crypto layer, random numbers and the key store.
vexa_add_test(vexa_hal_crypto_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_crypto_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_random_test.cpp
        ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_sdk_nwp vexa_nwp vexa_chip vexa_sim_harness vexa_core_test_support mbedtls)
target_include_directories(vexa_hal_crypto_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp)

vexa_add_benchmark(vexa_hal_crypto_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_crypto_bench.cpp ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_sdk_nwp vexa_nwp vexa_chip vexa_sim_harness vexa_core_test_support mbedtls
        GTest::gtest)
target_include_directories(vexa_hal_crypto_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp)

vexa_add_test(vexa_hal_crypto_storage_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_crypto_storage_test.cpp
        ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_hal_crypto_storage vexa_hal vexa_core vexa_sdk vexa_sdk_nwp vexa_nwp vexa_chip vexa_storage
        vexa_sim_harness vexa_core_test_support mbedtls)
target_include_directories(vexa_hal_crypto_storage_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp)
