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
