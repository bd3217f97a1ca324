# The host link: frame and handshake, the service with its channels, the receive thread and the watchdog.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_intercom
    SOURCES
        ${here}/intercom.cpp
        ${here}/intercom_channel.cpp
        ${here}/intercom_frame.cpp
        ${here}/intercom_frame_dump.cpp
        ${here}/intercom_rx.cpp
        ${here}/intercom_sync.cpp
        ${here}/intercom_watchdog.cpp
    INCLUDES .
    DEPS vexa_core vexa_hal)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS intercom_srv vexa_intercom)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS intercom_watchdog_srv vexa_intercom)
