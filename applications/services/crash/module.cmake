# The `crash` command. Built once the command registry and the pipe are part of the tree.
if(EXISTS ${CMAKE_SOURCE_DIR}/lib/cli/cli_args.h AND EXISTS ${CMAKE_SOURCE_DIR}/lib/cli/shell/cli_shell.h
   AND EXISTS ${CMAKE_SOURCE_DIR}/lib/containers/pipe.h)
    vexa_add_library(vexa_crash_cli
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_cli.cpp
        INCLUDES .
        DEPS vexa_core vexa_cli)
    set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS crash_cli_command vexa_crash_cli)
endif()
