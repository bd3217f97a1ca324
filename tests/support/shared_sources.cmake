# Test-support sources that many test programs list, each compiled once (vexa_add_shared_test_source).
set(tests ${CMAKE_SOURCE_DIR}/tests)
vexa_add_shared_test_source(vexa_nwp_test_support SOURCE ${tests}/platform/sdk/nwp/nwp_test_support.cpp
    INCLUDES ${tests}/platform/sdk/nwp
    DEPS vexa_sdk_nwp vexa_nwp vexa_sdk vexa_core_test_support vexa_sim_harness GTest::gtest)
vexa_add_shared_test_source(vexa_kernel_memory OBJECT SOURCE ${tests}/platform/rtos/kernel_memory.cpp DEPS vexa_rtos)
vexa_add_shared_test_source(vexa_hal_test_support SOURCE ${tests}/targets/m52/vexa_hal/hal_test_support.cpp
    INCLUDES ${tests}/targets/m52/vexa_hal
    DEPS vexa_hal vexa_core vexa_sdk vexa_chip vexa_sim_harness GTest::gtest)
# A main that leaves without destroying static objects, as the firmware does.
vexa_add_shared_test_source(vexa_matter_test_main OBJECT SOURCE ${tests}/lib/matter_glue/platform/qmx/matter_test_main.cpp
    DEPS GTest::gtest)
vexa_add_shared_test_source(vexa_nvm3_test_support SOURCE ${tests}/platform/sdk/nvm3_test_support.cpp
    INCLUDES ${tests}/platform/sdk ${tests}/platform/sdk/nwp
    DEPS vexa_sdk vexa_sdk_nwp vexa_nwp vexa_core_test_support vexa_sim_harness GTest::gtest)
