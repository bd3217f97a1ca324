# wifi_calibration: the factory's RF calibration of the Wi-Fi radio in a nested shell, with a test
# transmission running for the measuring equipment.
vexa_add_library(vexa_wifi_calibration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_calibration.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_toolbox vexa_test_shell vexa_sdk_nwp)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS wifi_calibration_command vexa_wifi_calibration)
