cmake_minimum_required(VERSION 3.25)
# A jitter seed's run works in a folder of its own, so two seeds can run at once.
if(DEFINED ENV{VEXA_SIM_JITTER})
    string(APPEND WORK_DIR "-jitter$ENV{VEXA_SIM_JITTER}")
endif()
# The firmware executable's air options from the outside: --help names them and the default WPA2 AP's
# passphrase, a bad air file, a TAP that cannot be opened and a capture that cannot be written stop the
# start with exit status 2.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

execute_process(COMMAND "${FIRMWARE}" --help RESULT_VARIABLE result OUTPUT_VARIABLE help)
foreach(text "  --air FILE " "  --air-tap NAME " "passphrase \"simulated-air\"")
    if(NOT help MATCHES "${text}")
        message(FATAL_ERROR "--help does not show '${text}':\n${help}")
    endif()
endforeach()

file(WRITE "${WORK_DIR}/bad.air" "# two APs\nssid=one bssid=02:00:00:00:00:01\nssid=two bssid=02:00:00:00:00:02 channel=15\n")
file(WRITE "${WORK_DIR}/locked.air" "ssid=locked bssid=02:00:00:00:00:03 security=wpa2\n")
include(${CMAKE_CURRENT_LIST_DIR}/../firmware_set_up_failure.cmake)
set(state --state "${WORK_DIR}/state")
expect_set_up_failure("bad.air:3: bad field channel=15" ${state} --air "${WORK_DIR}/bad.air")
expect_set_up_failure("locked.air:1: a secured AP needs passphrase=" ${state} --air "${WORK_DIR}/locked.air")
expect_set_up_failure("cannot read the air file" ${state} --air "${WORK_DIR}/missing.air")
expect_set_up_failure("cannot open the TAP bad/name" ${state} --air-tap bad/name)
expect_set_up_failure("cannot write the air's capture to ${WORK_DIR}/none/air.pcap" ${state}
                      --air-pcap "${WORK_DIR}/none/air.pcap")
expect_set_up_failure("cannot write the BLE air's capture to ${WORK_DIR}/none/ble.pcap" ${state}
                      --ble-pcap "${WORK_DIR}/none/ble.pcap")
