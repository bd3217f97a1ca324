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
    TIMEOUT 400)
