# ble_usart_echo: a serial-over-BLE peripheral that echoes what a peer writes, in a nested shell.
vexa_add_library(vexa_ble_usart_echo
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_usart_echo.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_test_shell vexa_sdk_nwp)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS ble_usart_echo_command vexa_ble_usart_echo)
