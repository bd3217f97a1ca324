set(here ${CMAKE_CURRENT_LIST_DIR})

vexa_add_test(matter_attribute_store_test SOURCES ${here}/attribute_store_test.cpp ${matter_test_main}
    DEPS vexa_matter_data_model vexa_matter_zap vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_data_model_provider_test SOURCES ${here}/data_model_provider_test.cpp ${matter_test_main}
    DEPS vexa_matter_data_model vexa_matter_zap vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_fabric_table_test SOURCES ${here}/fabric_table_test.cpp ${matter_test_main}
    DEPS vexa_matter_data_model vexa_matter_zap vexa_matter_test_support vexa_core_test_support mbedtls)
vexa_add_test(matter_on_off_server_test SOURCES ${here}/on_off_server_test.cpp ${matter_test_main}
    DEPS vexa_matter_clusters vexa_matter_zap vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_identify_test SOURCES ${here}/identify_test.cpp ${matter_test_main}
    DEPS vexa_matter_clusters vexa_matter_zap vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_access_control_test SOURCES ${here}/access_control_test.cpp ${matter_test_main}
    DEPS vexa_matter_data_model vexa_matter_zap vexa_matter_test_support vexa_core_test_support mbedtls)
vexa_add_test(matter_root_clusters_test SOURCES ${here}/root_clusters_test.cpp ${matter_test_main}
    DEPS vexa_matter_clusters vexa_matter_zap vexa_matter_test_support vexa_core_test_support)
# The controller's side of the interaction model's tests, without their small data model.
vexa_add_test(matter_root_node_read_test
    SOURCES ${here}/root_node_read_test.cpp ${here}/../im/im_test_client.cpp ${matter_test_main}
    DEPS vexa_matter_clusters vexa_matter_zap vexa_matter_im_test_support vexa_matter_transport_test_support
        vexa_matter_test_support vexa_core_test_support)
vexa_add_test(matter_security_clusters_test SOURCES ${here}/security_clusters_test.cpp ${matter_test_main}
    DEPS vexa_matter_data_model vexa_matter_zap vexa_matter_im_scenario_support vexa_matter_im_test_support
         vexa_matter_transport_test_support vexa_matter_test_support vexa_core_test_support mbedtls)

# The commissioning clusters against a controller of our own over the interaction model.
add_library(vexa_matter_commissioning_test_support OBJECT ${here}/commissioning_test_support.cpp)
target_include_directories(vexa_matter_commissioning_test_support PUBLIC ${here})
target_link_libraries(vexa_matter_commissioning_test_support PUBLIC vexa_matter_data_model vexa_matter_zap
    vexa_matter_im_scenario_support vexa_matter_test_support mbedtls)
vexa_add_test(matter_general_commissioning_test SOURCES ${here}/general_commissioning_test.cpp ${matter_test_main}
    DEPS vexa_matter_commissioning_test_support vexa_matter_im_scenario_support vexa_matter_im_test_support
        vexa_matter_transport_test_support vexa_matter_test_support vexa_core_test_support mbedtls)
vexa_add_test(matter_operational_credentials_test SOURCES ${here}/operational_credentials_test.cpp ${matter_test_main}
    DEPS vexa_matter_commissioning_test_support vexa_matter_im_scenario_support vexa_matter_im_test_support
        vexa_matter_transport_test_support vexa_matter_test_support vexa_core_test_support mbedtls)
