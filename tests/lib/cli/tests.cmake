vexa_add_test(cli_ansi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_ansi_test.cpp DEPS vexa_cli)
