vexa_add_library(vexa_chip_ram PLATFORM
    SOURCES vexa_chip_ram.cpp)
