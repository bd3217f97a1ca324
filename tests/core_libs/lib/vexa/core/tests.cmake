set(here ${CMAKE_CURRENT_LIST_DIR})

# Boot helpers, the log capture and the crash-report check shared by the core library's tests.
add_library(vexa_core_test_support OBJECT ${here}/support/core_test_support.cpp)
target_include_directories(vexa_core_test_support PUBLIC ${here}/support)
target_link_libraries(vexa_core_test_support PUBLIC vexa_core vexa_sim_harness vexa_warnings)

# The first-fit layer alone, without the kernel.
vexa_add_test(memmgr_heap_test
    SOURCES ${here}/memmgr_heap_test.cpp ${CMAKE_SOURCE_DIR}/core_libs/lib/vexa/core/memmgr_heap.cpp)
target_include_directories(memmgr_heap_test PRIVATE ${CMAKE_SOURCE_DIR}/core_libs/lib/vexa)

vexa_add_test(memmgr_test SOURCES ${here}/memmgr_test.cpp DEPS vexa_core_test_support GTest::gmock)
vexa_add_test(log_test SOURCES ${here}/log_test.cpp DEPS vexa_core_test_support)
vexa_add_test(crash_test SOURCES ${here}/crash_test.cpp DEPS vexa_core_test_support GTest::gmock)
vexa_add_test(kernel_glue_test SOURCES ${here}/kernel_glue_test.cpp DEPS vexa_core_test_support)

vexa_add_benchmark(memmgr_benchmark SOURCES ${here}/bench/memmgr_benchmark.cpp DEPS vexa_core_test_support)
