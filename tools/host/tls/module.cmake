# The host's side of the TLS crypto server: the TlsCrypto channel's codec and intercom-host tls.
vexa_add_library(vexa_host_tls PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_host_tls.cpp
    INCLUDES .
    DEPS vexa_host vexa_host_cli)
