# The front panel over the host link: the panel's services and the link service on the booted board,
# the host library on USART0.
vexa_add_test(panel_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel_link_test.cpp
    DEPS vexa_input vexa_status_lights vexa_startup_dfu_hook vexa_intercom intercom_test_board
         vexa_host_panel vexa_core_test_support)
