vexa_add_library(vexa_hal_memory
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_hal_memory.cpp
    INCLUDES .
    DEPS vexa_core vexa_chip_ram)
