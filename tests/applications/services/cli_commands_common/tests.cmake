# The everyday commands run in a shell on a pipe, as a session would run them.
vexa_add_test(cli_commands_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_commands_test.cpp
    DEPS vexa_cli_commands vexa_crash_cli vexa_core_test_support
    TIMEOUT 120)
target_include_directories(cli_commands_test PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/lib/cli ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
