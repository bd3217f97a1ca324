# Each simulated device its own, from the outside: keys and unique ids per state folder, new numbers per
# boot, a seeded run repeated byte for byte, and a run without state leaving nothing behind.
add_test(NAME FirmwareExecutable.EachDeviceDrawsItsOwnNumbers
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/device_seed_test.sh $<TARGET_FILE:firmware>
        $<TARGET_FILE:intercom-host> ${VEXA_TEST_ATTESTATION_DIR})
set_tests_properties(FirmwareExecutable.EachDeviceDrawsItsOwnNumbers PROPERTIES TIMEOUT 240)
