set(here ${CMAKE_CURRENT_LIST_DIR})

# Boot helpers, the log capture and the crash-report check shared by the core library's tests, on the
# board's hardware layer, which answers the core's board hooks.
add_library(vexa_core_test_support OBJECT ${here}/core_test_support.cpp)
target_include_directories(vexa_core_test_support PUBLIC ${here} ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(vexa_core_test_support PUBLIC vexa_core vexa_hal vexa_sim_harness vexa_warnings GTest::gtest)

# The first-fit layer alone, without the kernel.
vexa_add_test(memmgr_heap_test
    SOURCES ${here}/memmgr_heap_test.cpp ${CMAKE_SOURCE_DIR}/core_libs/lib/vexa/core/memmgr_heap.cpp)
target_include_directories(memmgr_heap_test PRIVATE ${CMAKE_SOURCE_DIR}/core_libs/lib/vexa)

vexa_add_test(memmgr_test SOURCES ${here}/memmgr_test.cpp DEPS vexa_core_test_support GTest::gmock)
vexa_add_test(log_test SOURCES ${here}/log_test.cpp DEPS vexa_core_test_support)
vexa_add_test(crash_test SOURCES ${here}/crash_test.cpp DEPS vexa_core_test_support GTest::gmock)
vexa_add_test(kernel_glue_test SOURCES ${here}/kernel_glue_test.cpp DEPS vexa_core_test_support)

vexa_add_benchmark(memmgr_benchmark SOURCES ${here}/memmgr_benchmark.cpp DEPS vexa_core_test_support)

# The blocking primitives of the core library, one file per primitive.
vexa_add_test(core_sync_test
    SOURCES
        ${here}/event_flag_test.cpp
        ${here}/message_queue_test.cpp
        ${here}/mutex_test.cpp
        ${here}/semaphore_test.cpp
        ${here}/stream_buffer_test.cpp
    DEPS vexa_core_test_support)

# Event loop and timers, the record registry, publish/subscribe and observable state.
foreach(module event_loop event_loop_timer record pubsub state)
    vexa_add_test(${module}_test SOURCES ${here}/${module}_test.cpp DEPS vexa_core_test_support)
endforeach()

# Threads and the thread list.
vexa_add_test(core_thread_test
    SOURCES
        ${here}/thread_test.cpp
        ${here}/thread_list_test.cpp
    DEPS vexa_core_test_support)
