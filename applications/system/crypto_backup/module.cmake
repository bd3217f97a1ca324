# The key-store backup server: raw copies, writes and erases of the key-store area for the host
# (channel CryptoBackup).
vexa_add_library(vexa_crypto_backup
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_backup.cpp
    INCLUDES .
    DEPS vexa_core vexa_intercom vexa_hal_crypto_storage vexa_sdk_nwp)
set_property(GLOBAL APPEND PROPERTY VEXA_APPLICATIONS crypto_backup_server_init vexa_crypto_backup)
