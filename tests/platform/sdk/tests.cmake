vexa_add_test(psa_wrapped_key_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/psa_wrapped_key_test.cpp ${CMAKE_CURRENT_LIST_DIR}/nwp/nwp_test_support.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_sdk_nwp vexa_nwp vexa_chip vexa_sim_harness vexa_core_test_support mbedtls)
target_include_directories(psa_wrapped_key_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/targets/m52/vexa_hal/crypto
                                                        ${CMAKE_CURRENT_LIST_DIR}/nwp)
