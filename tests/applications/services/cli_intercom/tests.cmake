vexa_add_test(cli_intercom_status_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_intercom_status_test.cpp
    DEPS vexa_cli_intercom)
