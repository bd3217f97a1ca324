# The BLE factory commands on the firmware executable, typed over the host link by intercom-host exec.
add_test(NAME FirmwareExecutable.BleFactoryCommandsOverTheLink
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ble_factory_commands_board_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.BleFactoryCommandsOverTheLink PROPERTIES TIMEOUT 120)

# Each BLE command typed at once after power-on, with its subcommands, on several boots.
add_test(NAME FirmwareExecutable.BleCommandsTypedAtPowerOnNeverHaltTheDevice
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ble_commands_at_power_on_board_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.BleCommandsTypedAtPowerOnNeverHaltTheDevice PROPERTIES TIMEOUT 300)
