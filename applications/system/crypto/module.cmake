# `crypto`: provisioning and inspection of the key store in the network processor's flash.
vexa_add_library(vexa_crypto_cli
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto.cpp
    INCLUDES .
    DEPS vexa_core vexa_cli vexa_toolbox vexa_hal_crypto_storage vexa_sdk_nwp)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS crypto_command vexa_crypto_cli)
