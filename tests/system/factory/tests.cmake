# The factory and test commands on the firmware executable, over the host link as intercom-host drives it.
add_test(NAME FirmwareExecutable.FactoryCommandsOverTheLink
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/factory_commands_board_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.FactoryCommandsOverTheLink PROPERTIES TIMEOUT 120)
