# libFuzzer targets, built only with VEXA_FUZZ (the sim-asan preset); scripts/fuzz runs them (make fuzz).
if(NOT VEXA_FUZZ)
    return()
endif()
set(here ${CMAKE_CURRENT_LIST_DIR})
add_custom_target(fuzz_targets)
# The board's main runs libFuzzer's driver in a firmware thread (fuzz_board.cpp), so the targets link
# the driver without its main.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer_no_main-x86_64.a
    OUTPUT_VARIABLE VEXA_FUZZER_NO_MAIN OUTPUT_STRIP_TRAILING_WHITESPACE)

add_library(vexa_fuzz_board STATIC ${here}/fuzz_board.cpp ${here}/fuzz_shell.cpp)
target_include_directories(vexa_fuzz_board PUBLIC ${here} ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
target_link_libraries(vexa_fuzz_board PUBLIC vexa_core_test_support vexa_cli vexa_warnings)

# vexa_add_fuzz_target(<name> SOURCES ... [DEPS ...]): one fuzz target, its seeds in corpus/<name>.
function(vexa_add_fuzz_target name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} vexa_fuzz_board vexa_warnings)
    target_link_libraries(${name} PRIVATE ${VEXA_FUZZER_NO_MAIN})
    add_dependencies(fuzz_targets ${name})
endfunction()

vexa_add_fuzz_target(cli_shell_fuzz SOURCES ${here}/cli_shell_fuzz.cpp DEPS vexa_cli vexa_cli_commands vexa_containers)
vexa_add_fuzz_target(cli_keys_fuzz SOURCES ${here}/cli_shell_fuzz.cpp DEPS vexa_cli vexa_cli_commands vexa_containers)
target_compile_definitions(cli_keys_fuzz PRIVATE CLI_KEYS_ONLY)
vexa_add_fuzz_target(intercom_rx_fuzz SOURCES ${here}/intercom_rx_fuzz.cpp DEPS intercom_test_board)
target_include_directories(intercom_rx_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/applications/services/intercom)

# Channel targets: the channel's service against the stand-in link of fuzz_link.cpp.
add_library(vexa_fuzz_link OBJECT ${here}/fuzz_link.cpp)
target_link_libraries(vexa_fuzz_link PUBLIC vexa_core vexa_sim_harness vexa_warnings)
target_include_directories(vexa_fuzz_link PUBLIC ${CMAKE_SOURCE_DIR}/applications/services/intercom)
vexa_add_fuzz_target(status_lights_fuzz SOURCES ${here}/status_lights_fuzz.cpp
    DEPS vexa_fuzz_link vexa_status_lights vexa_hal vexa_chip vexa_sdk)
vexa_add_fuzz_target(cli_intercom_fuzz SOURCES ${here}/cli_intercom_fuzz.cpp
    DEPS vexa_fuzz_link vexa_cli_intercom vexa_cli_commands)
vexa_add_fuzz_target(wifi_control_fuzz SOURCES ${here}/wifi_control_fuzz.cpp
    DEPS vexa_fuzz_link vexa_wifi vexa_nwp vexa_target vexa_hal vexa_chip vexa_sdk vexa_host_wifi)
vexa_add_fuzz_target(nvm_test_fuzz SOURCES ${here}/nvm_test_fuzz.cpp
    DEPS vexa_nvm_test vexa_nvm vexa_cli vexa_sdk vexa_nwp vexa_wifi_config)
vexa_add_fuzz_target(crypto_command_fuzz SOURCES ${here}/crypto_command_fuzz.cpp
    DEPS vexa_crypto_cli vexa_cli vexa_sdk vexa_nwp vexa_wifi_config)
vexa_add_fuzz_target(wifi_data_fuzz SOURCES ${here}/wifi_data_fuzz.cpp
    DEPS vexa_fuzz_link vexa_wifi vexa_network vexa_nwp vexa_target vexa_hal vexa_chip vexa_sdk)
vexa_add_fuzz_target(tlv_reader_fuzz SOURCES ${here}/tlv_reader_fuzz.cpp DEPS vexa_matter_core)
vexa_add_fuzz_target(ble_channel_fuzz
    SOURCES ${here}/ble_channel_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/applications/services/ble/service/ble_worker_fake.cpp
    DEPS vexa_fuzz_link vexa_ble_service vexa_host_ble vexa_target vexa_hal vexa_chip vexa_sdk)
target_include_directories(ble_channel_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/applications/services/ble/service)
vexa_add_fuzz_target(mdns_query_fuzz SOURCES ${here}/mdns_query_fuzz.cpp DEPS vexa_matter_dnssd)
vexa_add_fuzz_target(matter_transport_fuzz SOURCES ${here}/matter_transport_fuzz.cpp ${here}/fuzz_matter.cpp
    DEPS vexa_matter_transport vexa_matter_platform vexa_hal vexa_chip vexa_sdk)
vexa_add_fuzz_target(case_sigma_fuzz SOURCES ${here}/case_sigma_fuzz.cpp ${here}/fuzz_matter.cpp
    DEPS vexa_matter_secure_channel vexa_matter_transport vexa_matter_platform vexa_hal vexa_chip vexa_sdk)
target_include_directories(case_sigma_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/matter/secure_channel)
vexa_add_fuzz_target(matter_pase_fuzz SOURCES ${here}/matter_pase_fuzz.cpp ${here}/fuzz_matter.cpp
    DEPS vexa_matter_secure_channel vexa_matter_transport vexa_matter_platform vexa_hal vexa_chip vexa_sdk)
target_include_directories(matter_pase_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/matter/secure_channel)
vexa_add_fuzz_target(tls_crypto_fuzz SOURCES ${here}/tls_crypto_fuzz.cpp
    DEPS vexa_fuzz_link vexa_tls_crypto vexa_host_tls vexa_sdk vexa_nwp vexa_wifi_config vexa_storage mbedtls)
vexa_add_fuzz_target(crypto_backup_fuzz SOURCES ${here}/crypto_backup_fuzz.cpp
    DEPS vexa_fuzz_link vexa_crypto_backup vexa_host_backup vexa_sdk vexa_nwp vexa_wifi_config vexa_storage)
vexa_add_fuzz_target(chip_cert_fuzz SOURCES ${here}/chip_cert_fuzz.cpp
    DEPS vexa_matter_credentials vexa_matter_platform vexa_hal vexa_chip vexa_sdk)
# mbedTLS's entropy source is the SDK's, which the link meets before anything of mbedTLS asks for it.
target_link_options(chip_cert_fuzz PRIVATE -Wl,--undefined=mbedtls_hardware_poll)
vexa_add_fuzz_target(matter_im_fuzz SOURCES ${here}/matter_im_fuzz.cpp ${here}/fuzz_matter.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/matter/im/test_data_model.cpp
    DEPS vexa_matter_im vexa_matter_platform vexa_hal vexa_chip vexa_sdk)
target_include_directories(matter_im_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/matter/im)
vexa_add_fuzz_target(matter_channel_fuzz SOURCES ${here}/matter_channel_fuzz.cpp ${here}/fuzz_matter.cpp
    DEPS vexa_fuzz_link vexa_matter_srv vexa_wifi vexa_network vexa_nvm vexa_status_lights vexa_host_matter
        vexa_nwp vexa_target vexa_hal vexa_chip vexa_sdk)
# The fabrics a Reset removes come from the Matter tests' own controller, which reports through gtest.
target_include_directories(matter_channel_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/matter/data_model)
target_link_libraries(matter_channel_fuzz PRIVATE GTest::gtest mbedtls)
vexa_use_test_attestation(matter_channel_fuzz)
