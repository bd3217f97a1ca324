cmake_minimum_required(VERSION 3.25)
# A jitter seed's run works in a folder of its own, so two seeds can run at once.
if(DEFINED ENV{VEXA_SIM_JITTER})
    string(APPEND WORK_DIR "-jitter$ENV{VEXA_SIM_JITTER}")
endif()
# The firmware executable from the outside: --help names every option, bad options are refused, a board
# that cannot be set up is refused at the step that failed, and a run (with the chip's costs unless told
# otherwise) writes the log port to its file and serves the host link in the state folder.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

execute_process(COMMAND "${FIRMWARE}" --help RESULT_VARIABLE result OUTPUT_VARIABLE help)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "--help exited with ${result}")
endif()
foreach(option --log-file --link-unix --link-tcp --state --no-state --seed --time --timing --wait-for-host --ble-central
        --air-pcap --ble-pcap --version --help)
    if(NOT help MATCHES "  ${option} ")
        message(FATAL_ERROR "--help does not list ${option}:\n${help}")
    endif()
endforeach()

if(NOT help MATCHES "chip \\(the default\\)" OR NOT help MATCHES "which hides locks held for long")
    message(FATAL_ERROR "--help does not say that chip timing is the default and what fast hides:\n${help}")
endif()

foreach(bad "--bogus" "--time;sideways" "--timing;slow" "--seed;x" "--seed;-1" "--seed" "--link-tcp;0" "--link-tcp;70000" "--state" "--link-unix;x.sock;--link-tcp;5000" "--ble-central" "--ble-pcap")
    execute_process(COMMAND "${FIRMWARE}" ${bad} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT result EQUAL 1)
        message(FATAL_ERROR "'${bad}' exited with ${result}, not 1: ${error}")
    endif()
endforeach()

# A start that cannot set the board up ends at the step that failed, with its reason and status 2: the
# state folder (on disk, and for --no-state's socket), the device's seed, secret and calibration, the
# Matter items, the log, the host link and the consoles.
include(${CMAKE_CURRENT_LIST_DIR}/firmware_set_up_failure.cmake)
set(state --state "${WORK_DIR}/state")
file(WRITE "${WORK_DIR}/a_file" "")
foreach(record device_seed.bin nwp_secret.bin nwp_calib.img)
    file(WRITE "${WORK_DIR}/short_${record}/${record}" "abc")
endforeach()
file(WRITE "${WORK_DIR}/logs/log.txt" "")
file(MAKE_DIRECTORY "${WORK_DIR}/logs/log.txt.1/kept")
expect_set_up_failure("cannot use ${WORK_DIR}/a_file/state as the state folder" --state "${WORK_DIR}/a_file/state")
expect_set_up_failure("cannot use ${WORK_DIR}/a_file/state as the state folder" --no-state
                      --state "${WORK_DIR}/a_file/state")
expect_set_up_failure("device_seed.bin: not a 16-byte device seed" --state "${WORK_DIR}/short_device_seed.bin")
expect_set_up_failure("nwp_secret.bin: not a 32-byte device secret" --state "${WORK_DIR}/short_nwp_secret.bin")
expect_set_up_failure("nwp_calib.img holds 3 bytes, not 26" --state "${WORK_DIR}/short_nwp_calib.img")
expect_set_up_failure("cannot read ${WORK_DIR}/none/setup.txt" ${state} --matter-provision "${WORK_DIR}/none")
expect_set_up_failure("cannot write the log to ${WORK_DIR}/none/log.txt" ${state} --log-file "${WORK_DIR}/none/log.txt")
expect_set_up_failure("cannot keep the previous log as ${WORK_DIR}/logs/log.txt.1" ${state}
                      --log-file "${WORK_DIR}/logs/log.txt")
set(log --log-file "${WORK_DIR}/set_up.log")
expect_set_up_failure("cannot bind ${WORK_DIR}/none/link.sock" ${state} ${log} --link-unix "${WORK_DIR}/none/link.sock")
expect_set_up_failure("cannot bind ${WORK_DIR}/none/panel.sock" ${state} ${log} --panel "${WORK_DIR}/none/panel.sock")
expect_set_up_failure("cannot bind ${WORK_DIR}/none/phone.sock" ${state} ${log} --panel "${WORK_DIR}/panel.sock"
                      --ble-central "${WORK_DIR}/none/phone.sock")
# A boot powered on afresh takes its listening socket from the image before it.
set(ENV{VEXA_FIRMWARE_LINK_FD} 99)
expect_set_up_failure("descriptor 99 is not a listening socket" ${state} ${log})
unset(ENV{VEXA_FIRMWARE_LINK_FD})

# The firmware runs until it is stopped: it is stopped once its log shows the start-up hooks, or after
# 60 s on a machine too loaded to boot it. The second run keeps the first one's log beside its own.
file(WRITE "${WORK_DIR}/log.txt" "the run before\n")
execute_process(COMMAND bash -c [[
"$1" --state "$2/state" --log-file "$2/log.txt" --time virtual &
pid=$!
for _ in $(seq 600); do
    grep -q "Running [0-9]* startup hooks" "$2/log.txt" 2>/dev/null && [ -S "$2/state/usart0.sock" ] && break
    sleep 0.1
done
kill $pid
wait $pid
]] run "${FIRMWARE}" "${WORK_DIR}" RESULT_VARIABLE result ERROR_VARIABLE banner)
file(READ "${WORK_DIR}/log.txt" log)
file(READ "${WORK_DIR}/log.txt.1" previous)
if(NOT previous STREQUAL "the run before\n")
    message(FATAL_ERROR "the previous log was not kept as log.txt.1: '${previous}'")
endif()
if(NOT log MATCHES "^\\[sim\\] [0-9: -]+ UTC: firmware --state [^\n]*--time virtual(; jitter seed [0-9]+)?[\r\n]")
    message(FATAL_ERROR "the log does not begin with the simulator's line:\n${log}")
endif()
if(NOT log MATCHES "\\[I\\]\\[SvcStartup\\] .\\[0mStarting [0-9]+ services" OR
   NOT log MATCHES "Running [0-9]+ startup hooks")
    message(FATAL_ERROR "the log file holds no boot (${result}):\n${log}\n${banner}")
endif()
if(NOT banner MATCHES "virtual time, chip timing")
    message(FATAL_ERROR "the run did not take the chip's costs by default: ${banner}")
endif()
if(NOT EXISTS "${WORK_DIR}/state/usart0.sock")
    message(FATAL_ERROR "no host-link socket in the state folder: ${banner}")
endif()
