# The simulated chip: the register space and the peripheral models behind it (the heap RAM lives in
# ram/, a library of its own). Linked whole: each peripheral model registers its register block.
vexa_add_library(vexa_chip PLATFORM WHOLE
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/bus.cpp
        ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
        ${CMAKE_CURRENT_LIST_DIR}/costs.cpp
        ${CMAKE_CURRENT_LIST_DIR}/flash.cpp
        ${CMAKE_CURRENT_LIST_DIR}/core_port.cpp
        ${CMAKE_CURRENT_LIST_DIR}/gpio.cpp
        ${CMAKE_CURRENT_LIST_DIR}/mcpwm.cpp
        ${CMAKE_CURRENT_LIST_DIR}/mcpwm_driver.cpp
        ${CMAKE_CURRENT_LIST_DIR}/qei.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rng.cpp
        ${CMAKE_CURRENT_LIST_DIR}/uart.cpp
        ${CMAKE_CURRENT_LIST_DIR}/udma.cpp
    INCLUDES include
    DEPS vexa_rtos)
