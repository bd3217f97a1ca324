set(here ${CMAKE_CURRENT_LIST_DIR})

# The layer under test with stand-ins for the start's other layers and the stack's log as its sink
# receives it.
add_library(vexa_matter_test_support OBJECT ${here}/matter_test_support.cpp
    ${CMAKE_SOURCE_DIR}/targets/m52/src/abort.cpp)
target_include_directories(vexa_matter_test_support PUBLIC ${here})
target_link_libraries(vexa_matter_test_support PUBLIC vexa_matter_platform vexa_core_test_support GTest::gtest
    vexa_warnings)
target_link_options(vexa_matter_test_support INTERFACE -Wl,--wrap=abort)

# A main that leaves without destroying static objects, as the firmware does.
set(matter_test_main ${here}/matter_test_main.cpp)

vexa_add_test(matter_platform_manager_test SOURCES ${here}/platform_manager_test.cpp ${matter_test_main}
    DEPS vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_system_layer_test SOURCES ${here}/system_layer_test.cpp ${matter_test_main}
    DEPS vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_crypto_pal_test SOURCES ${here}/crypto_pal_test.cpp ${matter_test_main}
    DEPS vexa_matter_test_support vexa_core_test_support)

vexa_add_benchmark(matter_crypto_pal_bench SOURCES ${here}/bench/crypto_pal_bench.cpp
    DEPS vexa_matter_test_support vexa_core_test_support)
