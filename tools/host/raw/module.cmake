# intercom-host raw: one frame of any bytes on a channel, and what the device answers on it.
vexa_add_library(vexa_host_raw PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_host_raw_tool.cpp
    INCLUDES .
    DEPS vexa_host vexa_host_cli)
