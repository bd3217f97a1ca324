# ble_ibeacon: a connectable iBeacon for as long as its nested shell is open.
vexa_add_library(vexa_ble_ibeacon
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_ibeacon.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_test_shell vexa_sdk_nwp)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS ble_ibeacon_command vexa_ble_ibeacon)
