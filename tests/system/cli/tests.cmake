# The firmware executable and the host tool over the host link's socket, as `make run` uses them.
add_test(NAME FirmwareExecutable.IntercomHostExecRunsACommand
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/firmware_exec_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.IntercomHostExecRunsACommand PROPERTIES TIMEOUT 120)

# The shell over the link on the booted board, with the host library's session on USART0.
vexa_add_test(cli_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_link_test.cpp
    DEPS vexa_cli_intercom vexa_cli_commands vexa_intercom intercom_test_board vexa_host_cli vexa_applications
         vexa_core_test_support
    TIMEOUT 120)

# intercom-host shell on a pseudo-terminal against the firmware executable.
vexa_add_test(shell_terminal_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_terminal_test.cpp DEPS util TIMEOUT 120)
target_compile_definitions(shell_terminal_test PRIVATE
    FIRMWARE="$<TARGET_FILE:firmware>" INTERCOM_HOST="$<TARGET_FILE:intercom-host>")
add_dependencies(shell_terminal_test firmware intercom-host)

# The firmware executable stopped for 2 s, twice, mid-session: the link and the session go on.
add_test(NAME FirmwareExecutable.StarvedBoardKeepsItsLink
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/firmware_starved_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.StarvedBoardKeepsItsLink PROPERTIES TIMEOUT 120)

# The firmware executable sharing its CPU with busy processes for 2 s while its shell streams output.
add_test(NAME FirmwareExecutable.BoardSharingItsCpuKeepsItsShellAndLink
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/firmware_busy_cpu_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.BoardSharingItsCpuKeepsItsShellAndLink PROPERTIES TIMEOUT 120)
