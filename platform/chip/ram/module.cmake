vexa_add_library(vexa_chip_ram PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_chip_ram.cpp)
