set(here ${CMAKE_CURRENT_LIST_DIR})

# The nvm3 stand-in at store level: the NWP up, calls from the test's thread, lock hooks that count.
set(nvm3_test_support ${here}/nvm3_test_support.cpp ${here}/nwp/nwp_test_support.cpp)
set(nvm3_test_deps vexa_sdk vexa_sdk_nwp vexa_nwp vexa_core_test_support vexa_sim_harness)
vexa_add_test(nvm3_test SOURCES ${here}/nvm3_test.cpp ${nvm3_test_support} DEPS ${nvm3_test_deps})
vexa_add_test(nvm3_power_cut_test SOURCES ${here}/nvm3_power_cut_test.cpp ${nvm3_test_support}
    DEPS ${nvm3_test_deps} TIMEOUT 120)
foreach(test nvm3_test nvm3_power_cut_test)
    target_include_directories(${test} PRIVATE ${here}/nwp)
endforeach()

vexa_add_test(common_flash_test
    SOURCES ${here}/common_flash_test.cpp ${here}/nwp/nwp_test_support.cpp
    DEPS vexa_sdk vexa_sdk_nwp vexa_nwp vexa_core_test_support vexa_sim_harness)
target_include_directories(common_flash_test PRIVATE ${here}/nwp)

vexa_add_test(psa_wrapped_key_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/psa_wrapped_key_test.cpp ${CMAKE_CURRENT_LIST_DIR}/nwp/nwp_test_support.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_sdk_nwp vexa_nwp vexa_chip vexa_sim_harness vexa_core_test_support mbedtls)
target_include_directories(psa_wrapped_key_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/targets/m52/vexa_hal
                                                        ${CMAKE_CURRENT_LIST_DIR}/nwp)

vexa_add_benchmark(nvm3_benchmark
    SOURCES ${here}/nvm3_benchmark.cpp ${here}/nwp/nwp_test_support.cpp
    DEPS vexa_sdk vexa_sdk_nwp vexa_nwp vexa_core_test_support vexa_sim_harness GTest::gtest)
target_include_directories(nvm3_benchmark PRIVATE ${here}/nwp)
