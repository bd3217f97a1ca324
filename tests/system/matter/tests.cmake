# The Matter device against matter.js in the end-to-end namespace (matter_board.sh); skipped with the
# reason where the machine has no TAP, no user namespaces or no matter.js.
vexa_add_matterjs_test(FirmwareExecutable.MatterControllerFindsTheDeviceAndOpensPase
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/pase_end_to_end_test.sh $<TARGET_FILE:firmware>
        $<TARGET_FILE:intercom-host> ${VEXA_NODE} ${VEXA_MATTERJS_DIR} ${VEXA_TEST_ATTESTATION_DIR}
    TIMEOUT 240)

# The light end to end: the host starts it and follows commissioning, matter.js commissions it with the
# host's code, switches it, identifies it, reconnects after a restart, and commissions it again after the
# host's Reset.
vexa_add_matterjs_test(FirmwareExecutable.MatterLightCommissionedSwitchedRestartedAndReset
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/light_end_to_end_test.sh $<TARGET_FILE:firmware>
        $<TARGET_FILE:intercom-host> ${VEXA_NODE} ${VEXA_MATTERJS_DIR} ${VEXA_TEST_ATTESTATION_DIR}
        $<TARGET_FILE:panel-console>
    TIMEOUT 240)

# A second administrator: the whole node read by both controllers and checked against matter.js's model,
# the first's enhanced commissioning window, the second controller's fabric through it, and both
# controlling the light.
vexa_add_matterjs_test(FirmwareExecutable.MatterWholeNodeFitsTheModelAndASecondFabricJoinsByEnhancedWindow
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/second_fabric_end_to_end_test.sh $<TARGET_FILE:firmware>
        $<TARGET_FILE:intercom-host> ${VEXA_NODE} ${VEXA_MATTERJS_DIR} ${VEXA_TEST_ATTESTATION_DIR}
    TIMEOUT 240)

# The Matter start on the firmware executable in a host's order, through the host library on its socket:
# the join, a link change and a scan while the start waits, Initialization within its 5 s, the join again.
vexa_add_test(matter_start_order_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/matter_start_order_test.cpp
    DEPS vexa_host vexa_host_wifi vexa_host_matter TIMEOUT 120)
target_compile_definitions(matter_start_order_test PRIVATE FIRMWARE="$<TARGET_FILE:firmware>")
add_dependencies(matter_start_order_test firmware)

# The service on the booted board with the host library on USART0, in virtual time (matter_link_board.h):
# the start and its time-out, the checks of host frames, the switch, the start-up mode, the pairing
# codes, the reset and Identify on the status light; and every field of every host frame at its
# boundaries.
foreach(test matter_link_test matter_field_mutation_test)
    vexa_add_test(${test}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp
        DEPS vexa_matter_srv vexa_wifi vexa_network vexa_nvm vexa_status_lights vexa_intercom intercom_test_board
            vexa_host_matter vexa_host_wifi vexa_nwp vexa_sim_matter_provision vexa_core_test_support mbedtls
        TIMEOUT 120)
    target_include_directories(${test} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
        ${CMAKE_SOURCE_DIR}/tests/platform/matter/data_model)
    vexa_use_test_attestation(${test})
endforeach()

# The light through intercom-host matter on the firmware executable after a radio test command has left
# the network processor off: switches before and after the Reset that fails without its flash.
add_test(NAME FirmwareExecutable.MatterLightFollowsTheHostWithTheRadioOffAndAfterAFailedReset
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/radio_off_light_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.MatterLightFollowsTheHostWithTheRadioOffAndAfterAFailedReset
    PROPERTIES TIMEOUT 120)
