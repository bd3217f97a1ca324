# The vendor SDK surface the firmware calls, over the simulated chip and the network processor model.
# The wrap IV is the CBC IV of every key wrap on the network processor; keys stored on a device were
# wrapped with it, so a build for existing devices keeps its value.
set(VEXA_CRYPTO_WRAP_IV "vexa-nwp-wrap-iv" CACHE STRING "The 16-character IV of network-processor key wrapping")
string(LENGTH "${VEXA_CRYPTO_WRAP_IV}" vexa_wrap_iv_length)
if(NOT vexa_wrap_iv_length EQUAL 16)
    message(FATAL_ERROR "VEXA_CRYPTO_WRAP_IV must be 16 characters, got ${vexa_wrap_iv_length}")
endif()

vexa_add_library(vexa_sdk PLATFORM
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
        ${CMAKE_CURRENT_LIST_DIR}/flash_commands.cpp
        ${CMAKE_CURRENT_LIST_DIR}/nvm3.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sl_mbedtls.cpp
        ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
    INCLUDES include
    DEPS vexa_chip vexa_rtos vexa_cmsis_os2 vexa_sdk_nwp vexa_nwp mbedtls)
target_compile_definitions(vexa_sdk PUBLIC "VEXA_CRYPTO_WRAP_IV=\"${VEXA_CRYPTO_WRAP_IV}\"")

# PSA's trusted storage, which mbedTLS's key store calls.
vexa_add_library(vexa_psa_its PLATFORM
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/psa_its_ram.cpp
    INCLUDES psa_its
    DEPS vexa_rtos mbedtls)
target_include_directories(vexa_psa_its PRIVATE "${VEXA_MBEDTLS_DIR}/library")
target_link_libraries(mbedtls PUBLIC vexa_psa_its)
# mbedTLS's entropy source (mbedtls_hardware_poll) is the SDK's: it must come after mbedTLS on any link
# line that starts mbedTLS's random generator.
target_link_libraries(mbedtls PUBLIC vexa_sdk)
