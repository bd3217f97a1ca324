vexa_add_test(boot_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_test.cpp
    DEPS vexa_target vexa_applications vexa_board vexa_sdk vexa_sim_harness)
vexa_add_test(sl_mbedtls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sl_mbedtls_test.cpp DEPS vexa_target vexa_core_test_support)
