# The device-information report: the start hook that sends every device-information pair to the host
# on channel SlInfo once per boot.
vexa_add_library(vexa_sl_info
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sl_info.cpp
    INCLUDES .
    DEPS vexa_core vexa_intercom vexa_hal_info)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS sl_info_on_system_start vexa_sl_info)
