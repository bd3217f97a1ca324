# Test-support sources that many test programs list, each compiled once (vexa_add_shared_test_source).
set(tests ${CMAKE_SOURCE_DIR}/tests)
# Every test program's main (run_tests.h): a program run whole gives each case a process of its own.
# A program with a main of its own calls vexa_run_tests, and the archive's main is then not linked.
add_library(vexa_test_main STATIC ${tests}/support/run_tests.cpp ${tests}/support/test_main.cpp)
target_include_directories(vexa_test_main PUBLIC ${tests}/support)
target_link_libraries(vexa_test_main PUBLIC GTest::gtest vexa_warnings)
vexa_add_shared_test_source(vexa_nwp_test_support SOURCE ${tests}/platform/sdk/nwp/nwp_test_support.cpp
    INCLUDES ${tests}/platform/sdk/nwp
    DEPS vexa_sdk_nwp vexa_nwp vexa_sdk vexa_core_test_support vexa_sim_harness GTest::gtest)
vexa_add_shared_test_source(vexa_kernel_memory OBJECT SOURCE ${tests}/platform/rtos/kernel_memory.cpp DEPS vexa_rtos)
vexa_add_shared_test_source(vexa_hal_test_support SOURCE ${tests}/targets/m52/vexa_hal/hal_test_support.cpp
    INCLUDES ${tests}/targets/m52/vexa_hal
    DEPS vexa_hal vexa_core vexa_sdk vexa_chip vexa_sim_harness GTest::gtest)
# A main that leaves without destroying static objects, as the firmware does.
vexa_add_shared_test_source(vexa_matter_test_main OBJECT SOURCE ${tests}/lib/matter_glue/platform/qmx/matter_test_main.cpp
    INCLUDES ${tests}/support DEPS vexa_test_main)
vexa_add_shared_test_source(vexa_nvm3_test_support SOURCE ${tests}/platform/sdk/nvm3_test_support.cpp
    INCLUDES ${tests}/platform/sdk ${tests}/platform/sdk/nwp
    DEPS vexa_sdk vexa_sdk_nwp vexa_nwp vexa_core_test_support vexa_sim_harness GTest::gtest)
# The interaction model's controller side, for its own tests and the data model's and server's.
vexa_add_shared_test_source(vexa_matter_im_test_client SOURCE ${tests}/platform/matter/im/im_test_client.cpp
    INCLUDES ${tests}/platform/matter/im
    DEPS vexa_matter_im vexa_matter_im_test_support vexa_matter_transport_test_support vexa_matter_test_support)
# The BLE worker's fixture, for the worker's and the security tests.
vexa_add_shared_test_source(vexa_ble_worker_fixture SOURCE ${tests}/applications/services/ble/worker/ble_worker_fixture.cpp
    INCLUDES ${tests}/applications/services/ble/worker ${tests}/platform/sdk/nwp
    DEPS vexa_ble_worker vexa_ble_service vexa_nvm vexa_sdk_nwp vexa_nwp vexa_board vexa_core_test_support
        vexa_nwp_test_support GTest::gtest)
