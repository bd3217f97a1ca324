# The host's side of the Matter light: the Matter channel's codec and intercom-host matter (which can
# join Wi-Fi on the same link, since the device takes one host per boot).
vexa_add_library(vexa_host_matter PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/intercom_host_matter.cpp
        ${CMAKE_CURRENT_LIST_DIR}/intercom_host_matter_tool.cpp
    INCLUDES .
    DEPS vexa_host vexa_host_cli vexa_host_wifi)
