# The vendor SDK surface the firmware calls, over the simulated chip.
vexa_add_library(vexa_sdk PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
        ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
    INCLUDES include
    DEPS vexa_chip vexa_rtos)
