# wifi_cli_test: one Wi-Fi radio subcommand per call (init in a mode, deinit, a scan shown as a table).
vexa_add_library(vexa_wifi_cli_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_cli_test.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_toolbox vexa_test_shell vexa_sdk_nwp)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS wifi_cli_test_command vexa_wifi_cli_test)
