vexa_add_test(cli_ansi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_ansi_test.cpp DEPS vexa_cli vexa_hal)

# The registry's and the shell's tests boot the core with the shared core test support; the shell's
# drive shells through pipes.
foreach(name cli_registry_test cli_args_test cli_shell_test cli_shell_line_test)
    vexa_add_test(${name}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
        DEPS vexa_cli vexa_core_test_support
        TIMEOUT 120)
    target_include_directories(${name} PRIVATE
        ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
endforeach()
