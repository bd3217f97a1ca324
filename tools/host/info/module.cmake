# The host's side of the device-information report: the SlInfo channel's codec and intercom-host info.
vexa_add_library(vexa_host_info PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_host_info.cpp
    INCLUDES .
    DEPS vexa_host vexa_host_cli)
