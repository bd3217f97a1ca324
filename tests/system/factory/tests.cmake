# The factory and test commands on the firmware executable, over the host link as intercom-host drives it.
add_test(NAME FirmwareExecutable.FactoryCommandsOverTheLink
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/factory_commands_board_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.FactoryCommandsOverTheLink PROPERTIES TIMEOUT 120)

# wifi_cli_test on the firmware executable over the link, typed at once after power-on.
add_test(NAME FirmwareExecutable.WifiCliTestScanOverTheLink
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wifi_cli_test_board_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.WifiCliTestScanOverTheLink PROPERTIES TIMEOUT 120)

# wifi_calibration and wifi_rf_test through intercom-host shell on a pseudo-terminal, as an operator
# waits for their start: the calibration kept across a SIGKILL and a restart on the same state folder.
vexa_add_test(wifi_factory_terminal_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_factory_terminal_test.cpp
    DEPS util TIMEOUT 120)
target_compile_definitions(wifi_factory_terminal_test PRIVATE
    FIRMWARE="$<TARGET_FILE:firmware>" INTERCOM_HOST="$<TARGET_FILE:intercom-host>")
add_dependencies(wifi_factory_terminal_test firmware intercom-host)

# The radio off after a console test command, and the crypto servers' board answering its host.
vexa_add_test(radio_off_after_a_test_command_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/radio_off_after_a_test_command_test.cpp
    DEPS crypto_board vexa_host_tls vexa_wifi_cli_test
    TIMEOUT 120)
