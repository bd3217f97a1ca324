# The command registry, argument helpers, key parser and the interactive shell (shell/).
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_cli
    SOURCES
        ${here}/cli_ansi.cpp
        ${here}/cli_args.cpp
        ${here}/cli_registry.cpp
        ${here}/shell/cli_shell.cpp
        ${here}/shell/cli_shell_completions.cpp
        ${here}/shell/cli_shell_line.cpp
    INCLUDES . shell
    DEPS vexa_core vexa_toolbox vexa_containers)
