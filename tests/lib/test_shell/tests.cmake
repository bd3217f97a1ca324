# The nested test-shell runner and its shared pieces, driven through a terminal on a pipe.
vexa_add_test(test_shell_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_shell_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp/nwp_test_support.cpp
    DEPS vexa_test_shell vexa_sdk vexa_nwp vexa_core_test_support
    TIMEOUT 120)
target_include_directories(test_shell_test PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/lib/cli ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core
    ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp)
