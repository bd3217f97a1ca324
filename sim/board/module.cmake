# vexa_board: the simulated board's ends of the serial ports (terminal, file, socket) and its flash
# state folder (see include/vexa_board.h).
vexa_add_library(vexa_board PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/board.cpp
        ${CMAKE_CURRENT_LIST_DIR}/device.cpp
        ${CMAKE_CURRENT_LIST_DIR}/line_console.cpp
        ${CMAKE_CURRENT_LIST_DIR}/link_socket.cpp
        ${CMAKE_CURRENT_LIST_DIR}/panel_console.cpp
        ${CMAKE_CURRENT_LIST_DIR}/power_on_afresh.cpp
        ${CMAKE_CURRENT_LIST_DIR}/state.cpp
    INCLUDES include
    DEPS vexa_chip vexa_rtos)
