vexa_add_test(startup_dfu_hook_test
    SOURCES
        ${CMAKE_SOURCE_DIR}/tests/targets/m52/vexa_hal/hal_test_support.cpp
        ${CMAKE_CURRENT_LIST_DIR}/startup_dfu_hook_test.cpp
    DEPS vexa_startup_dfu_hook vexa_input vexa_status_lights vexa_hal vexa_core vexa_sdk vexa_chip
         vexa_sim_harness)
