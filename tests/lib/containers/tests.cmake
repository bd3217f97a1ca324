vexa_add_test(pipe_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_test.cpp
    DEPS vexa_containers vexa_core_test_support)
target_include_directories(pipe_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
