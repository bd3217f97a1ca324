vexa_add_test(cmsis_os2_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmsis_os2_test.cpp
    DEPS vexa_cmsis_os2 vexa_sl_glue vexa_core_test_support)
