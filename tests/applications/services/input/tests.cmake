vexa_add_test(input_test
    SOURCES
        ${CMAKE_SOURCE_DIR}/tests/targets/m52/vexa_hal/hal_test_support.cpp
        ${CMAKE_CURRENT_LIST_DIR}/input_test.cpp
    DEPS vexa_input vexa_hal vexa_core vexa_sdk vexa_chip vexa_sim_harness)
