vexa_add_test(cmsis_core_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/rtos/kernel_memory.cpp
    DEPS vexa_sim_harness)
