vexa_add_test(printf_tiny_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/printf_tiny_test.cpp
    DEPS vexa_core_test_support)

vexa_add_test(stdio_wrap_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/stdio_wrap_test.cpp
    DEPS vexa_core_test_support)

vexa_add_benchmark(printf_tiny_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/printf_tiny_bench.cpp
    DEPS vexa_core_test_support)
