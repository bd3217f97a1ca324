vexa_add_test(cli_intercom_status_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_intercom_status_test.cpp
    DEPS vexa_cli_intercom)

# The service against a stand-in of the link service (this file defines the link calls it makes).
vexa_add_test(cli_intercom_service_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_intercom_service_test.cpp
            ${CMAKE_SOURCE_DIR}/applications/services/cli_intercom/cli_intercom.cpp
            ${CMAKE_SOURCE_DIR}/applications/services/cli_intercom/cli_intercom_status.cpp
    DEPS vexa_cli_commands vexa_cli vexa_containers vexa_core_test_support
    TIMEOUT 120)
target_include_directories(cli_intercom_service_test PRIVATE
    ${CMAKE_SOURCE_DIR}/applications/services/cli_intercom ${CMAKE_SOURCE_DIR}/applications/services/intercom
    ${CMAKE_SOURCE_DIR}/tests/lib/cli ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
