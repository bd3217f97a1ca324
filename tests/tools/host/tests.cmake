set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_test(intercom_host_frame_test SOURCES ${here}/intercom_host_frame_test.cpp DEPS vexa_host vexa_intercom vexa_core_test_support)
vexa_add_test(intercom_host_link_test SOURCES ${here}/intercom_host_link_test.cpp DEPS vexa_host)
vexa_add_test(intercom_host_socket_test SOURCES ${here}/intercom_host_socket_test.cpp DEPS vexa_host)

# The protocol document's example frames, decoded and rebuilt by the host library.
vexa_add_test(protocol_doc_test SOURCES ${here}/protocol_doc_test.cpp
    DEPS vexa_host vexa_host_cli vexa_host_info vexa_host_wifi vexa_host_bridge vexa_host_tls vexa_host_backup
        vexa_host_matter vexa_host_ble vexa_host_panel)
target_compile_definitions(protocol_doc_test PRIVATE VEXA_PROTOCOL_DOC="${CMAKE_SOURCE_DIR}/docs/protocol.md")

# The README's TLS provisioning recipe, run from its own lines against the firmware executable.
add_test(NAME FirmwareExecutable.ReadmeTlsRecipeProvisionsASlotThatSigns
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tls_provisioning_test.sh
        $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host> ${CMAKE_SOURCE_DIR}/README.md)
set_tests_properties(FirmwareExecutable.ReadmeTlsRecipeProvisionsASlotThatSigns PROPERTIES TIMEOUT 120)
