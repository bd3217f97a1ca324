vexa_add_test(sl_rps_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sl_rps_test.cpp
    DEPS vexa_sl_rps vexa_core_test_support)
