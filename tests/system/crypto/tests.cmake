# Provisioning the key store with `crypto` on the firmware executable, over the host link.
add_test(NAME FirmwareExecutable.CryptoProvisioningOverTheLink
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/crypto_provisioning_board_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.CryptoProvisioningOverTheLink PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)

# The booted board with the crypto servers, for the tests through the host library.
add_library(crypto_board STATIC ${CMAKE_CURRENT_LIST_DIR}/crypto_board.cpp)
target_include_directories(crypto_board PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_SOURCE_DIR}/tests/core_libs/lib/vexa/core)
target_link_libraries(crypto_board PUBLIC vexa_tls_crypto vexa_crypto_backup vexa_hal_crypto_storage vexa_wifi vexa_network intercom_test_board vexa_nwp
    vexa_storage vexa_core_test_support GTest::gtest vexa_warnings)

# The TLS crypto server through the host library's TlsCrypto codec.
vexa_add_test(tls_crypto_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_crypto_link_test.cpp
    DEPS crypto_board vexa_host_tls vexa_hal_crypto_storage mbedtls
    TIMEOUT 120)
target_include_directories(tls_crypto_link_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/targets/m52/vexa_hal
    ${CMAKE_SOURCE_DIR}/tests/platform/sdk/nwp)

# The key-store backup server through the host library's CryptoBackup codec.
vexa_add_test(crypto_backup_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_backup_link_test.cpp
    DEPS crypto_board vexa_host_backup vexa_host_tls vexa_hal_crypto_storage
    TIMEOUT 120)
target_compile_definitions(crypto_backup_link_test PRIVATE VEXA_PROTOCOL_DOC="${CMAKE_SOURCE_DIR}/docs/protocol.md")

# intercom-host tls and backup against the firmware executable, the signatures verified by openssl.
add_test(NAME FirmwareExecutable.CryptoServersFromTheHost
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/crypto_servers_board_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.CryptoServersFromTheHost PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)

# The application core's software P-256 in `crypto gen_csr` under chip and fast timing.
add_test(NAME FirmwareExecutable.KeyStoreSoftwareCryptoTakesTheCoresTime
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/crypto_costs_board_test.sh $<TARGET_FILE:firmware> $<TARGET_FILE:intercom-host>)
set_tests_properties(FirmwareExecutable.KeyStoreSoftwareCryptoTakesTheCoresTime PROPERTIES TIMEOUT 120)
