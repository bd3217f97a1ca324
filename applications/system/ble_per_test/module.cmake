# ble_per_test: the factory's BLE packet-error-rate test in a nested shell.
vexa_add_library(vexa_ble_per_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_per_test.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_test_shell vexa_sdk_nwp)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS ble_per_test_command vexa_ble_per_test)
