# The BLE peripheral end to end on the booted board: the link, the Wi-Fi service (which starts the
# network processor), the NVM service and "BleSrv" as the boot tables start them, the host library's
# channel Ble codecs at the far end of USART0 and the model's central on the air, over one state folder
# across a reboot, in virtual time.
vexa_add_test(ble_end_to_end_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_end_to_end_test.cpp
    DEPS vexa_ble vexa_wifi vexa_network vexa_nvm intercom_test_board vexa_host_ble vexa_nwp vexa_board
        vexa_core_test_support
    TIMEOUT 120)
target_compile_definitions(ble_end_to_end_test PRIVATE VEXA_PROTOCOL_DOC="${CMAKE_SOURCE_DIR}/docs/protocol.md")
