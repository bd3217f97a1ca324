# The hardware layer of the board (the memory region is a library of its own, in memory/).
vexa_add_library(vexa_hal
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_bus.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_clock.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_cortex.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_crypto.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_dma.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_gpio.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_interrupt.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_os.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_pwm.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_qei.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_random.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_resources.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_serial.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_serial_control.cpp
    INCLUDES . ../../../applications/services/input
    DEPS vexa_core vexa_rtos vexa_chip vexa_sdk vexa_hal_memory)

# Device information: the version record, the network processor's identity and the boot record.
vexa_add_library(vexa_hal_info
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_info.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_info_mbr.cpp
    INCLUDES .
    DEPS vexa_chip vexa_core vexa_sdk_nwp vexa_toolbox vexa_sl_rps vexa_version)
