# The TLS crypto server: the host's TLS client gets the certificate of a key slot and signatures made
# with its private key, which never leaves the device (channel TlsCrypto).
vexa_add_library(vexa_tls_crypto
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_crypto_server.cpp
    INCLUDES .
    DEPS vexa_core vexa_intercom vexa_hal vexa_hal_crypto_storage)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS tls_crypto_server_init vexa_tls_crypto)
