set(here ${CMAKE_CURRENT_LIST_DIR})

# The layer under test over the NVM service and the network processor, with stand-ins for the start's
# other layers and the stack's log as its sink receives it.
add_library(vexa_matter_test_support OBJECT ${here}/matter_test_support.cpp
    ${CMAKE_SOURCE_DIR}/targets/m52/src/abort.cpp)
target_include_directories(vexa_matter_test_support PUBLIC ${here} ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp)
target_link_libraries(vexa_matter_test_support PUBLIC vexa_nwp_test_support vexa_matter_platform vexa_nvm vexa_sdk_nwp vexa_nwp
    vexa_core_test_support GTest::gtest vexa_warnings)
target_link_options(vexa_matter_test_support INTERFACE -Wl,--wrap=abort
    -Wl,--wrap=_ZN4chip11DeviceLayer16PersistedStorage24KeyValueStoreManagerImpl4InitEv)

# A main that leaves without destroying static objects, as the firmware does.
set(matter_test_main ${here}/matter_test_main.cpp)

vexa_add_test(matter_platform_manager_test SOURCES ${here}/platform_manager_test.cpp ${matter_test_main}
    DEPS vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_system_layer_test SOURCES ${here}/system_layer_test.cpp ${matter_test_main}
    DEPS vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_configuration_manager_test SOURCES ${here}/configuration_manager_test.cpp
    ${matter_test_main} DEPS vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_key_value_store_test SOURCES ${here}/key_value_store_test.cpp ${matter_test_main}
    DEPS vexa_matter_test_support vexa_core_test_support TIMEOUT 300)
# Counts the key map's writes and times a race with the cleanup's checks.
target_link_options(matter_key_value_store_test PRIVATE -Wl,--wrap=nvm_write -Wl,--wrap=nvm_exists)
vexa_add_test(matter_boot_count_restart_test SOURCES ${here}/boot_count_restart_test.cpp ${matter_test_main}
    DEPS vexa_matter_test_support vexa_target vexa_applications vexa_board vexa_sdk vexa_sdk_nwp vexa_nwp
        vexa_sim_harness vexa_core_test_support TIMEOUT 120)
target_include_directories(matter_boot_count_restart_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/sim/board)
vexa_add_test(matter_crypto_pal_test SOURCES ${here}/crypto_pal_test.cpp ${matter_test_main}
    DEPS vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_providers_test SOURCES ${here}/providers_test.cpp ${matter_test_main}
    DEPS vexa_matter_test_support vexa_core_test_support vexa_hal_crypto_storage vexa_chip mbedtls)
target_include_directories(matter_providers_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/targets/m52/vexa_hal)
vexa_add_test(matter_connectivity_test SOURCES ${here}/connectivity_test.cpp ${matter_test_main}
    DEPS vexa_matter_test_support vexa_core_test_support)

vexa_add_benchmark(matter_crypto_pal_bench SOURCES ${here}/bench/crypto_pal_bench.cpp
    DEPS vexa_matter_test_support vexa_core_test_support)
