# wifi_rf_test: the factory's Wi-Fi RF tests in a nested shell, a test transmission or receive
# statistics counted over a number of reports.
vexa_add_library(vexa_wifi_rf_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_rf_test.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_toolbox vexa_test_shell vexa_sdk_nwp)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS wifi_rf_test_command vexa_wifi_rf_test)
