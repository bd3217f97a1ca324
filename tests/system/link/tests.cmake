# Each channel's receiver on the booted board while its service is busy: the link, shell, status light,
# Wi-Fi and crypto services, the network processor's model behind the Wi-Fi service.
vexa_add_test(busy_services_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/busy_services_test.cpp
    DEPS vexa_cli_intercom vexa_cli_commands vexa_input vexa_status_lights vexa_intercom intercom_test_board
         vexa_host_cli vexa_host_panel vexa_applications vexa_core_test_support vexa_wifi vexa_nwp vexa_host_wifi
         vexa_tls_crypto vexa_crypto_backup vexa_host_tls vexa_storage
    TIMEOUT 120)
