# The network start hook: lwIP's TCP/IP thread and record "network".
vexa_add_library(vexa_network
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/network.cpp
    INCLUDES .
    DEPS vexa_core lwip)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS network_on_system_start vexa_network)
