vexa_add_test(sim_harness_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/rtos/kernel_memory.cpp
    DEPS vexa_sim_harness)

vexa_add_test(panel_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/board/panel_test.cpp ${CMAKE_SOURCE_DIR}/tests/platform/rtos/kernel_memory.cpp
    DEPS vexa_board)

# The device's seed: its own numbers per state folder, new ones per boot, a given seed repeated.
vexa_add_test(device_seed_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/board/device_seed_test.cpp
    DEPS vexa_board vexa_lwip_port vexa_hal vexa_core_test_support)

vexa_add_test(board_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/board/board_test.cpp
    DEPS vexa_board vexa_target vexa_hal vexa_core vexa_sdk vexa_sim_harness
    TIMEOUT 120)

# The firmware executable from the outside: its options, its log file and its host-link socket.
add_test(NAME FirmwareExecutable.OptionsLogFileAndSocket
    COMMAND ${CMAKE_COMMAND} -DFIRMWARE=$<TARGET_FILE:firmware> -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/firmware_test
        -P ${CMAKE_CURRENT_LIST_DIR}/firmware_test.cmake)

# The front panel console as a user drives it, against the firmware executable.
add_test(NAME FirmwareExecutable.PanelConsoleDrivesThePanelAndTellsTheLight
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/panel_console_test.sh
        $<TARGET_FILE:firmware> $<TARGET_FILE:panel-console> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.PanelConsoleDrivesThePanelAndTellsTheLight PROPERTIES TIMEOUT 120)

# The state folder of the firmware executable: created, locked against a second firmware, a wrong-sized
# image refused; and a firmware killed with SIGKILL loses nothing it had programmed.
add_test(NAME FirmwareExecutable.StateFolder
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/state_folder_test.sh $<TARGET_FILE:firmware>)
set_tests_properties(FirmwareExecutable.StateFolder PROPERTIES TIMEOUT 120)
vexa_add_test(state_restart_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/board/state_restart_test.cpp
    DEPS vexa_target vexa_applications vexa_board vexa_sdk vexa_sdk_nwp vexa_nwp vexa_storage vexa_sim_harness
    TIMEOUT 120)

# The BLE peripheral driven from both sides as a user would: the firmware executable's phone socket
# with tools/ble_phone.py, and intercom-host ble on the host link.
add_test(NAME FirmwareExecutable.PhoneAndHostDriveTheBlePeripheral
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ble_phone_test.sh
        $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host> ${CMAKE_SOURCE_DIR}/tools/ble_phone.py)
set_tests_properties(FirmwareExecutable.PhoneAndHostDriveTheBlePeripheral PROPERTIES TIMEOUT 180)

# --version of the three programs against the device's own report, and intercom-host raw.
add_test(NAME FirmwareExecutable.VersionsAndRawFrames
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_tools_test.sh
        $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host> $<TARGET_FILE:panel-console>)
set_tests_properties(FirmwareExecutable.VersionsAndRawFrames PROPERTIES TIMEOUT 120)

# A task that spins without a switch point ends the firmware executable with its report and status 3.
add_test(NAME FirmwareExecutable.SpinningTaskEndsTheFirmwareWithAReport
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/spinning_task_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.SpinningTaskEndsTheFirmwareWithAReport PROPERTIES TIMEOUT 120)

# Two intercom-host runs in turn against one firmware --wait-for-host, each on a boot of its own.
add_test(NAME FirmwareExecutable.WaitForHostPowersOnAfreshForEachHost
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wait_for_host_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.WaitForHostPowersOnAfreshForEachHost PROPERTIES TIMEOUT 120)

# firmware --air-pcap: the air's frames both ways in a pcap file, read back with Python (the network's side
# on a TAP in a namespace of the test's own; skipped where the machine offers none).
add_test(NAME FirmwareExecutable.AirPcapHoldsTheAirsFrames
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/air_pcap_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.AirPcapHoldsTheAirsFrames PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

# firmware --ble-pcap: the link-layer PDUs of a phone's session with the device, read back with Python.
add_test(NAME FirmwareExecutable.BlePcapHoldsTheLinkLayerPdus
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ble_pcap_test.sh
        $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host> ${CMAKE_SOURCE_DIR}/tools/ble_phone.py)
set_tests_properties(FirmwareExecutable.BlePcapHoldsTheLinkLayerPdus PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
