add_test(NAME FirmwareExecutable.AirOptions
    COMMAND ${CMAKE_COMMAND} -DFIRMWARE=$<TARGET_FILE:firmware> -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/firmware_air_test
        -P ${CMAKE_CURRENT_LIST_DIR}/firmware_air_test.cmake)

# The TAP bridge runs in a user and network namespace of its own, so it needs no privileges; where the
# machine offers no TAP or no user namespaces the test says so and counts as skipped.
add_executable(nwp_tap_test ${CMAKE_CURRENT_LIST_DIR}/nwp_tap_test.cpp)
target_link_libraries(nwp_tap_test PRIVATE vexa_sdk_nwp vexa_nwp vexa_sdk vexa_core vexa_hal vexa_sim_harness GTest::gtest
    vexa_test_main vexa_warnings)
gtest_discover_tests(nwp_tap_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

vexa_add_test(nwp_device_secret_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nwp_device_secret_test.cpp
    DEPS vexa_nwp vexa_sdk_nwp vexa_sdk vexa_core vexa_hal vexa_sim_harness mbedtls)
