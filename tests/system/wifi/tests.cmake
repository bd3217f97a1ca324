# The Wi-Fi station over the host link on the booted board, with the network processor's model.
vexa_add_test(wifi_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_link_test.cpp
    DEPS vexa_wifi vexa_intercom intercom_test_board vexa_host_wifi vexa_core_test_support vexa_nwp
        vexa_wifi_cli_test
    TIMEOUT 120)
target_include_directories(wifi_link_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)

# The data path: the TCP/IP thread, the interface and the frame bridge, with the host library's WifiData
# reassembly.
add_library(wifi_data_board STATIC ${CMAKE_CURRENT_LIST_DIR}/wifi_data_board.cpp)
target_include_directories(wifi_data_board PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(wifi_data_board PUBLIC vexa_wifi vexa_network intercom_test_board vexa_host_wifi
    vexa_host_bridge vexa_nwp vexa_warnings)
# The flood of bridged frames takes a minute of wall time on a loaded machine, several under a jitter seed
# on two cores.
vexa_add_test(wifi_data_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_data_test.cpp
    DEPS wifi_data_board vexa_core_test_support
    TIMEOUT 600)
# Frames per second through the bridge each way, and the ping round trip, in simulated and wall time.
vexa_add_benchmark(wifi_bridge_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_bridge_bench.cpp
    DEPS wifi_data_board)

# intercom-host wifi against the firmware executable's default air.
add_test(NAME FirmwareExecutable.IntercomHostWifiScanAndConnect
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/firmware_wifi_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.IntercomHostWifiScanAndConnect PROPERTIES TIMEOUT 120)

# The device as a network adapter against Linux's IPv6 and IPv4, in a user and network namespace of its
# own; where the machine offers no TAP or no user namespaces the test says so and counts as skipped.
add_test(NAME FirmwareExecutable.BridgeCarriesLinuxTrafficBothWays
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/firmware_bridge_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.BridgeCarriesLinuxTrafficBothWays PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
