# The host's side of the key-store backup server: the CryptoBackup channel's codec and intercom-host
# backup.
vexa_add_library(vexa_host_backup PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_host_backup.cpp
    INCLUDES .
    DEPS vexa_host vexa_host_cli)
