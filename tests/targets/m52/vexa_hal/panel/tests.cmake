vexa_add_test(vexa_hal_panel_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/../hal_test_support.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_pwm_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_qei_test.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_chip vexa_sim_harness)
