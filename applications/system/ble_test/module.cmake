# ble_test: the factory's BLE direct test mode in a nested shell.
vexa_add_library(vexa_ble_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_test.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_test_shell vexa_sdk_nwp)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS ble_test_command vexa_ble_test)
