# The global command registry, the everyday commands and the main shell's greeting. Built once the
# command registry, the shell and the pipe are part of the tree.
set(here ${CMAKE_CURRENT_LIST_DIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/lib/cli/cli_args.h AND EXISTS ${CMAKE_SOURCE_DIR}/lib/cli/shell/cli_shell.h
   AND EXISTS ${CMAKE_SOURCE_DIR}/lib/containers/pipe.h)
    vexa_add_library(vexa_cli_commands
        SOURCES ${here}/cli_commands.cpp
        INCLUDES .
        DEPS vexa_core vexa_cli vexa_containers vexa_version vexa_print)
    # The compiled-in command table, when the tree has one.
    if(EXISTS ${CMAKE_SOURCE_DIR}/lib/firmware_applications_si917/applications.h)
        target_include_directories(vexa_cli_commands PRIVATE ${CMAKE_SOURCE_DIR}/lib/firmware_applications_si917)
    endif()
    set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS
        cli_on_system_start vexa_cli_commands
        cli_command_top vexa_cli_commands
        cli_command_log vexa_cli_commands
        cli_command_echo vexa_cli_commands
        cli_command_uptime vexa_cli_commands
        cli_command_free vexa_cli_commands
        cli_command_free_blocks vexa_cli_commands)
endif()
