# The global command registry, the everyday commands and the main shell's greeting. Built once the
# command registry and the pipe are part of the tree; the command table joins when it is generated.
if(EXISTS ${CMAKE_SOURCE_DIR}/lib/cli/cli_args.h AND EXISTS ${CMAKE_SOURCE_DIR}/lib/cli/shell/cli_shell.h
   AND EXISTS ${CMAKE_SOURCE_DIR}/lib/containers/pipe.h)
    vexa_add_library(vexa_cli_commands
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_commands.cpp
        INCLUDES .
        DEPS vexa_core vexa_cli vexa_containers vexa_version vexa_print)
endif()
