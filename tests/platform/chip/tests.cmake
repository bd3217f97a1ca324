vexa_add_test(vexa_chip_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/chip_test_support.cpp
        ${CMAKE_CURRENT_LIST_DIR}/chip_bus_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/chip_clock_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/chip_flash_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/chip_gpio_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/chip_uart_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/chip_udma_test.cpp
    DEPS vexa_chip vexa_sdk vexa_hal vexa_sim_harness)
# The bus test registers a block of its own, as a peripheral model does.
target_include_directories(vexa_chip_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/chip)
