# Provisioning the key store with `crypto` on the firmware executable, over the host link.
add_test(NAME FirmwareExecutable.CryptoProvisioningOverTheLink
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/crypto_provisioning_board_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.CryptoProvisioningOverTheLink PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
