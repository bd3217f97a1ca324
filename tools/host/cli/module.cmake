# The host's end of the Cli channel (shell sessions on the device), on the host link library.
vexa_add_library(vexa_host_cli PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_host_cli.cpp ${CMAKE_CURRENT_LIST_DIR}/intercom_host_cli_tool.cpp
    INCLUDES .
    DEPS vexa_host)
