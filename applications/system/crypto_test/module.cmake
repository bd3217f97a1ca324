# crypto_test: the self-test of the crypto layer, PSA and the CSR writer in a nested shell.
vexa_add_library(vexa_crypto_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/crypto_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/crypto_test_layer.cpp
        ${CMAKE_CURRENT_LIST_DIR}/crypto_test_mbedtls.cpp
        ${CMAKE_CURRENT_LIST_DIR}/crypto_test_vectors.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_test_shell vexa_hal vexa_chip mbedtls)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS crypto_test_command vexa_crypto_test)
