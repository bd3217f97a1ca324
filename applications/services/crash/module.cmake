# The `crash` command.
vexa_add_library(vexa_crash_cli
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_cli.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS crash_cli_command vexa_crash_cli)
