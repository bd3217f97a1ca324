set(here ${CMAKE_CURRENT_LIST_DIR})

# The nvm3 stand-in at store level: no core, the NWP Up, lock hooks that count.
add_library(nvm3_test_support OBJECT ${here}/nvm3_test_support.cpp ${CMAKE_SOURCE_DIR}/tests/platform/rtos/kernel_memory.cpp)
target_include_directories(nvm3_test_support PUBLIC ${here})
target_link_libraries(nvm3_test_support PUBLIC vexa_sdk GTest::gtest vexa_warnings)
vexa_add_test(nvm3_test SOURCES ${here}/nvm3_test.cpp DEPS nvm3_test_support)
vexa_add_test(nvm3_power_cut_test SOURCES ${here}/nvm3_power_cut_test.cpp DEPS nvm3_test_support TIMEOUT 120)

vexa_add_test(common_flash_test
    SOURCES ${here}/common_flash_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/rtos/kernel_memory.cpp
    DEPS vexa_sdk vexa_sim_harness)

vexa_add_test(psa_wrapped_key_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/psa_wrapped_key_test.cpp ${CMAKE_CURRENT_LIST_DIR}/nwp/nwp_test_support.cpp
    DEPS vexa_hal vexa_core vexa_sdk vexa_sdk_nwp vexa_nwp vexa_chip vexa_sim_harness vexa_core_test_support mbedtls)
target_include_directories(psa_wrapped_key_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/targets/m52/vexa_hal/crypto
                                                        ${CMAKE_CURRENT_LIST_DIR}/nwp)
