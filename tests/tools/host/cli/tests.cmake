vexa_add_test(intercom_host_cli_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_host_cli_test.cpp DEPS vexa_host_cli)
