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
    INCLUDES .
    DEPS vexa_core vexa_rtos vexa_chip vexa_sdk vexa_hal_memory)

# Device information: the version record, the network processor's identity and the boot record.
vexa_add_library(vexa_hal_info
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_info.cpp
        ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_info_mbr.cpp
    INCLUDES .
    DEPS vexa_chip vexa_core vexa_sdk_nwp vexa_toolbox vexa_sl_rps vexa_version)

# The key store in the network processor's flash and its generators. The TRNG key is programmed into
# the processor's random generator before every draw; nothing stored depends on its value.
set(VEXA_CRYPTO_TRNG_KEY "0x6b1f3a59,0xd2708ec4,0x3e95c17b,0x8a4d06f2" CACHE STRING
    "The four 32-bit words of the key programmed into the network processor's TRNG")
vexa_add_library(vexa_hal_crypto_storage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_crypto_storage.cpp
    INCLUDES .
    DEPS vexa_hal vexa_core vexa_chip vexa_toolbox vexa_sdk vexa_sdk_nwp mbedtls)
target_compile_definitions(vexa_hal_crypto_storage PRIVATE "VEXA_CRYPTO_TRNG_KEY=${VEXA_CRYPTO_TRNG_KEY}")
