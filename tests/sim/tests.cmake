vexa_add_test(sim_harness_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/rtos/kernel_memory.cpp
    DEPS vexa_sim_harness)
