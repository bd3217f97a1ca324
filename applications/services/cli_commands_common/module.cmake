# The global command registry, the everyday commands and the main shell's greeting.
vexa_add_library(vexa_cli_commands
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_commands.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_containers vexa_version vexa_svc_startup vexa_hal_info)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS
    cli_on_system_start vexa_cli_commands
    cli_command_top vexa_cli_commands
    cli_command_log vexa_cli_commands
    cli_command_echo vexa_cli_commands
    cli_command_uptime vexa_cli_commands
    cli_command_free vexa_cli_commands
    cli_command_free_blocks vexa_cli_commands)
