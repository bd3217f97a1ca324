# The host's side of the link: a library (codec, handshake, channels over a byte transport) and the
# intercom-host command-line tool.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_host PLATFORM
    SOURCES
        ${here}/intercom_host_frame.cpp
        ${here}/intercom_host_link.cpp
        ${here}/intercom_host_transport.cpp
    INCLUDES .)

add_executable(intercom-host ${here}/intercom_host_main.cpp)
target_link_libraries(intercom-host PRIVATE vexa_host vexa_host_cli vexa_host_info vexa_host_wifi vexa_host_bridge
    vexa_host_tls vexa_host_backup vexa_host_matter vexa_host_ble_tool vexa_host_raw vexa_host_panel vexa_sim_options vexa_sim_version)

# The host's end of USART0 in-process, on the chip's UART model (for tests).
vexa_add_library(vexa_host_sim PLATFORM
    SOURCES ${here}/intercom_host_sim_transport.cpp
    INCLUDES .
    DEPS vexa_host vexa_chip)
