# The device-information report and `device_info` from the outside, on the firmware executable.
add_test(NAME FirmwareExecutable.IntercomHostInfoAndDeviceInfo
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/firmware_info_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.IntercomHostInfoAndDeviceInfo PROPERTIES TIMEOUT 120)
