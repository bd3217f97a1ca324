# The Matter platform layer of the device: platform manager and event loop, system layer and clock, and
# the crypto layer on mbedTLS.
set(here ${CMAKE_CURRENT_LIST_DIR})
vexa_add_library(vexa_matter_platform
    SOURCES
        ${here}/CHIPCryptoPAL.cpp
        ${here}/GenericPlatformManagerImpl_Vexa.cpp
        ${here}/PlatformManagerImpl.cpp
        ${here}/SystemLayerImplVexa.cpp
        ${here}/SystemTimeSupport.cpp
    INCLUDES .
    DEPS vexa_matter_core vexa_matter_crypto vexa_core vexa_hal vexa_rtos mbedtls)
