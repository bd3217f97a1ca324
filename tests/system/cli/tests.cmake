# The firmware executable and the host tool over the host link's socket, as `make run` uses them.
add_test(NAME FirmwareExecutable.IntercomHostExecRunsACommand
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/firmware_exec_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.IntercomHostExecRunsACommand PROPERTIES TIMEOUT 120)
