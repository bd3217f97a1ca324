# Per-field mutation tables: every field of every host message at its boundary values, sent once
# through the real link to the booted board (link, shell, input, status light and Wi-Fi services, the
# network processor's model behind the last).
vexa_add_test(field_mutation_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/field_mutation_test.cpp
    DEPS vexa_cli_intercom vexa_cli_commands vexa_input vexa_status_lights vexa_intercom intercom_test_board
         vexa_host_cli vexa_host_panel vexa_applications vexa_core_test_support vexa_wifi vexa_nwp vexa_host_wifi
         vexa_tls_crypto vexa_crypto_backup vexa_host_tls vexa_host_backup vexa_storage
    TIMEOUT 120)
