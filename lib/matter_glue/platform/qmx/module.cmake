# The Matter platform layer of the device: platform manager and event loop, system layer and clock, the
# configuration and key-value stores on the NVM service, the crypto layer on mbedTLS, connectivity from
# the Wi-Fi service, diagnostics, the log sink, and the device data and attestation providers over the
# key store.
set(here ${CMAKE_CURRENT_LIST_DIR})
# Only the headers, for the stack's front ends that complete their classes with the platform's: in a
# folder of their own, as the stack below the platform includes them.
add_library(vexa_matter_platform_headers INTERFACE)
target_include_directories(vexa_matter_platform_headers INTERFACE ${here}/stack)
target_link_libraries(vexa_matter_platform_headers INTERFACE vexa_core)
vexa_add_library(vexa_matter_platform
    SOURCES
        ${here}/CHIPCryptoPAL.cpp
        ${here}/CommissionableDataProviderImpl.cpp
        ${here}/ConfigurationManagerImpl.cpp
        ${here}/ConnectivityManagerImpl.cpp
        ${here}/CryptoStorage.cpp
        ${here}/DeviceInfoProviderImpl.cpp
        ${here}/DeviceInstanceInfoProviderImpl.cpp
        ${here}/DiagnosticDataProviderImpl.cpp
        ${here}/GenericPlatformManagerImpl_Vexa.cpp
        ${here}/KeyValueStoreManagerImpl.cpp
        ${here}/Logging.cpp
        ${here}/MigrationManager.cpp
        ${here}/PlatformManagerImpl.cpp
        ${here}/QMXDACProvider.cpp
        ${here}/SilabsConfig.cpp
        ${here}/SystemLayerImplVexa.cpp
        ${here}/SystemTimeSupport.cpp
    INCLUDES .
    DEPS vexa_matter_platform_headers vexa_matter_core vexa_matter_crypto vexa_core vexa_hal vexa_nvm vexa_rtos
        mbedtls vexa_network vexa_wifi vexa_chip lwip vexa_hal_crypto_storage)
