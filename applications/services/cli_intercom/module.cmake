# The shell over the host link: the service "CliIntercomSrv" and its message format.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_cli_intercom
    SOURCES ${here}/cli_intercom.cpp ${here}/cli_intercom_status.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_cli_commands vexa_containers vexa_intercom)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS cli_intercom_srv vexa_cli_intercom)
