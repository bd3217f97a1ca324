# The factory and test commands on the firmware executable, over the host link as intercom-host drives it.
add_test(NAME FirmwareExecutable.NvmTestKeepsAnObjectAcrossAKill
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/nvm_test_board_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.NvmTestKeepsAnObjectAcrossAKill PROPERTIES TIMEOUT 120)
