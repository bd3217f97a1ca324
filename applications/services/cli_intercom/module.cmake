# The shell over the host link. Its message format stands alone; the service joins once the link
# service, the shell and the pipe are part of the tree.
set(here ${CMAKE_CURRENT_LIST_DIR})
set(cli_intercom_sources ${here}/cli_intercom_status.cpp)
set(cli_intercom_deps vexa_core)
if(EXISTS ${CMAKE_SOURCE_DIR}/applications/services/intercom/intercom.h
   AND EXISTS ${CMAKE_SOURCE_DIR}/lib/cli/cli_args.h AND EXISTS ${CMAKE_SOURCE_DIR}/lib/cli/shell/cli_shell.h
   AND EXISTS ${CMAKE_SOURCE_DIR}/lib/containers/pipe.h)
    list(APPEND cli_intercom_sources ${here}/cli_intercom.cpp)
    list(APPEND cli_intercom_deps vexa_cli vexa_cli_commands vexa_containers vexa_intercom)
    set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS cli_intercom_srv vexa_cli_intercom)
endif()
vexa_add_library(vexa_cli_intercom
    SOURCES ${cli_intercom_sources}
    INCLUDES .
    DEPS ${cli_intercom_deps})
