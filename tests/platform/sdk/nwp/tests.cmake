vexa_add_test(sdk_nwp_core_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_nwp_core_test.cpp ${CMAKE_CURRENT_LIST_DIR}/nwp_test_support.cpp
    DEPS vexa_sdk_nwp vexa_nwp vexa_sdk vexa_core_test_support vexa_sim_harness)

vexa_add_test(sdk_nwp_wifi_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_nwp_wifi_test.cpp ${CMAKE_CURRENT_LIST_DIR}/nwp_test_support.cpp
    DEPS vexa_sdk_nwp vexa_nwp vexa_sdk vexa_core_test_support vexa_sim_harness)

vexa_add_test(sdk_nwp_trng_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_nwp_trng_test.cpp ${CMAKE_CURRENT_LIST_DIR}/nwp_test_support.cpp
    DEPS vexa_sdk_nwp vexa_nwp vexa_sdk vexa_core_test_support vexa_sim_harness)

vexa_add_test(sdk_nwp_ble_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_nwp_ble_test.cpp ${CMAKE_CURRENT_LIST_DIR}/nwp_test_support.cpp
    DEPS vexa_sdk_nwp vexa_nwp vexa_sdk vexa_core_test_support vexa_sim_harness)

vexa_add_test(sdk_nwp_costs_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdk_nwp_costs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/nwp_test_support.cpp
    DEPS vexa_sdk_nwp vexa_nwp vexa_sdk vexa_chip vexa_core_test_support vexa_sim_harness mbedtls)
