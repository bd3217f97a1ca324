// mbedtls_edsa and csr: ECDSA through PSA (the key in software, then wrapped by the network processor
// and served by the vendor's PSA driver) and a certificate signing request from the CSR writer. Every
// key is volatile and destroyed after its use, so nothing of the test reaches persistent storage.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "crypto_test.h"
#include "crypto_test_vectors.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "vexa_chip_cpu.h"
#include "vexa_hal_crypto.h"

namespace v = crypto_test_vectors;

namespace {

// Type, algorithm and usage values handed to the PSA setters in crypto_ecc_attributes.
constexpr psa_key_type_t kEccKeyPair = 0x7112;    // ECC key pair, SECP R1
constexpr psa_key_type_t kEccPublicKey = 0x4112;  // ECC public key, SECP R1
constexpr psa_algorithm_t kEcdsaSha256 = 0x06000609;
constexpr psa_key_usage_t kSignVerifyMessage = 0x0C00;
constexpr psa_key_usage_t kVerifyMessage = 0x0800;
constexpr psa_key_usage_t kSignVerifyHashAndMessage = 0x3C00;
// Volatile persistence in location 1: the vendor's driver for keys held in NWP-wrapped form.
constexpr psa_key_lifetime_t kWrappedVolatile = 0x00000100;
// Heap buffer for both CSR encodings; the DER pass writes into it again after the PEM has been
// printed.
constexpr size_t kCsrBufferSize = 2048;

// Each command calls this first. A failure is only printed, and the command carries on.
void crypto_psa_init() {
    const psa_status_t status = psa_crypto_init();
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mPSA crypto library initialization Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mPSA crypto library initialization failed with error: 0x%08lX\r\n\x1b[0m",
               static_cast<unsigned long>(status));
    }
}

// The status is printed, not returned, so every caller goes on whether the import worked or not.
void crypto_psa_import(const psa_key_attributes_t* attributes, const uint8_t* key, size_t length,
                       psa_key_id_t* id) {
    const psa_status_t status = psa_import_key(attributes, key, length, id);
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mImport Key success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mImport Key failed with error: status 0x%08lX\r\n\x1b[0m",
               static_cast<unsigned long>(status));
    }
}

void crypto_psa_destroy(psa_key_id_t id) {
    const psa_status_t status = psa_destroy_key(id);
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mDestroy Key Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mDestroy Key failed with error : 0x%08lX\r\n\x1b[0m",
               static_cast<unsigned long>(status));
    }
}

// Builds fresh attributes on each call: the given type, 256 bits, the given usage and ECDSA
// SHA-256. Callers rebuild them rather than reuse them, so a lifetime set for one key does not
// carry over to the next.
psa_key_attributes_t crypto_ecc_attributes(psa_key_type_t type, psa_key_usage_t usage) {
    psa_key_attributes_t attributes = psa_key_attributes_init();
    psa_set_key_type(&attributes, type);
    psa_set_key_bits(&attributes, 256);
    psa_set_key_usage_flags(&attributes, usage);
    psa_set_key_algorithm(&attributes, kEcdsaSha256);
    return attributes;
}

void crypto_print_bytes(const char* tag, const uint8_t* bytes, size_t length) {
    printf("%s", tag);
    for (size_t i = 0; i < length; i++) printf("%02X ", bytes[i]);
    printf("\r\n");
}

// A blank after each byte but every sixteenth, which ends its line.
void crypto_print_der(const uint8_t* der, size_t length) {
    // For i = 15 the test (i + 1) % 16 is zero, so the 16th byte ends its line; the printf after
    // the loop ends a short last line.
    for (size_t i = 0; i < length; i++) printf((i + 1) % 16 == 0 ? "%02X\r\n" : "%02X ", der[i]);
    printf("\r\n");
}

}  // namespace

extern "C" {

void crypto_mbedtls_edsa_command(PipeSide*, VexaString*, void*) {
    crypto_psa_init();
    // First round: import the raw private key in software, export its public point and compare
    // that point with public_key_check.
    psa_key_attributes_t attributes = crypto_ecc_attributes(kEccKeyPair, kSignVerifyMessage);
    psa_key_id_t key = 0;
    crypto_psa_import(&attributes, v::p256_test_private_key, sizeof v::p256_test_private_key, &key);

    // 65 bytes is an uncompressed P-256 point: one prefix byte and two 32-byte coordinates. The
    // print and the comparison cover all 65 bytes, whatever public_length says.
    uint8_t public_key[65] = {};
    size_t public_length = 0;
    // A software key: its public point is computed on this core; the wrapped key below signs on the
    // network processor.
    vexa_chip_cpu_work(VexaChipCpuP256Keygen, 1);
    psa_status_t status = psa_export_public_key(key, public_key, sizeof public_key, &public_length);
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mExport Public Key from Private Key Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mExporting a Public Key from Private key Failed with error: 0x%08lX\r\n\x1b[0m",
               static_cast<unsigned long>(status));
    }
    // The software key is destroyed once it has been exported; public_key keeps the point for the
    // verification round.
    crypto_psa_destroy(key);
    crypto_print_bytes("Public Key: ", public_key, sizeof public_key);
    if (memcmp(public_key, v::public_key_check, sizeof public_key) == 0) {
        printf("\x1b[32mPublic Key generated and Public Key Check match\r\n\x1b[0m");
    } else {
        printf("\x1b[31mPublic Key and Public Key Check do not match\r\n\x1b[0m");
    }

    attributes = crypto_ecc_attributes(kEccKeyPair, kSignVerifyMessage);
    uint8_t private_key[32];
    // The check makes sure memcpy copies the whole vector and no more. The wrap takes a writable
    // buffer, which is why the key is copied.
    vexa_check(sizeof v::p256_test_private_key == sizeof private_key);
    memcpy(private_key, v::p256_test_private_key, sizeof private_key);
    uint8_t wrapped[32] = {};
    crypto_common_check_wrap(vexa_hal_crypto_wrap_key(sizeof private_key, private_key, wrapped));
    crypto_print_bytes("Wrapped Key: ", wrapped, sizeof wrapped);
    // With this lifetime, psa_import_key takes the 32 wrapped bytes, and the signing below is
    // served by that driver.
    psa_set_key_lifetime(&attributes, kWrappedVolatile);
    crypto_psa_import(&attributes, wrapped, sizeof wrapped, &key);

    // signature_length starts at zero and is set by psa_sign_message; verification uses that
    // length, not the 72-byte capacity.
    uint8_t signature[72] = {};
    size_t signature_length = 0;
    status = psa_sign_message(key, kEcdsaSha256, v::input_data, sizeof v::input_data, signature,
                              sizeof signature, &signature_length);
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mSign Message with Private Key Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mSign Message with Private key Failed with error: 0x%08lX\r\n\x1b[0m",
               static_cast<unsigned long>(status));
    }
    crypto_psa_destroy(key);

    // Rebuilt attributes drop the wrapped lifetime, so the exported point imports as an ordinary
    // volatile public key. A successful verify shows that the wrapped key signs for the same
    // scalar the software key came from.
    attributes = crypto_ecc_attributes(kEccPublicKey, kVerifyMessage);
    status = psa_import_key(&attributes, public_key, sizeof public_key, &key);
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mImport Public Key Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mImport Public Key failed with error : 0x%08lX\r\n\x1b[0m",
               static_cast<unsigned long>(status));
    }
    vexa_chip_cpu_work(VexaChipCpuP256Verify, 1);
    status = psa_verify_message(key, kEcdsaSha256, v::input_data, sizeof v::input_data, signature,
                                signature_length);
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mSignature Verification with Public Key Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mSignature Verification with Public Key failed with error: 0x%08lX\r\n\x1b[0m",
               static_cast<unsigned long>(status));
    }
    crypto_psa_destroy(key);
    puts("Crypto MbedTLS ECDSA done\r");
}

void crypto_csr_command(PipeSide*, VexaString*, void*) {
    // Checked before any PSA or writer work. The function has no early return, so the buffer is
    // freed at its end on every path.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCsrBufferSize));
    vexa_check(buffer != nullptr);
    crypto_psa_init();
    // The CSR key carries the wider hash-and-message usage set instead of the message-only set
    // used by mbedtls_edsa, and it stays a software key with no wrapped lifetime.
    psa_key_attributes_t attributes = crypto_ecc_attributes(kEccKeyPair, kSignVerifyHashAndMessage);
    psa_key_id_t key = 0;
    crypto_psa_import(&attributes, v::p256_test_private_key, sizeof v::p256_test_private_key, &key);

    puts("Generating CSR...\r");
    mbedtls_x509write_csr request;
    mbedtls_x509write_csr_init(&request);
    char subject[512];
    // The two ids print as four hex digits, so the subject reads CN=Matter Light #1 Mvid:1049
    // Mpid:8005; snprintf cuts off anything past 511 characters.
    snprintf(subject, sizeof subject, "CN=%s Mvid:%04X Mpid:%04X", "Matter Light #1", 0x1049, 0x8005);
    printf("Subject name: %s\r\n", subject);
    int result = mbedtls_x509write_csr_set_subject_name(&request, subject);
    if (result == 0) {
        printf("\x1b[32mSubject name set to: %s\r\n\x1b[0m", subject);
    } else {
        printf("\x1b[31mFailed to set subject name: %d\r\n\x1b[0m", result);
    }

    mbedtls_x509write_csr_set_md_alg(&request, MBEDTLS_MD_SHA256);
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    // The pk context refers to the PSA key by its id, so each CSR write signs through PSA; the key
    // is destroyed only after the pk context is freed.
    result = mbedtls_pk_setup_opaque(&pk, key);
    if (result == 0) {
        printf("\x1b[32mKey context setup successful\r\n\x1b[0m");
    } else {
        printf("\x1b[31mFailed to setup key context: %d\r\n\x1b[0m", result);
    }
    mbedtls_x509write_csr_set_key(&request, &pk);
    // Each request below has PSA derive the key's public point and sign, in software on this core.
    const auto charge_request = [] {
        vexa_chip_cpu_work(VexaChipCpuP256Keygen, 1);
        vexa_chip_cpu_work(VexaChipCpuP256Sign, 1);
    };

    charge_request();
    // The PEM comes out as a zero-terminated string at the buffer's start, which the %s print
    // relies on.
    result = mbedtls_x509write_csr_pem(&request, buffer, kCsrBufferSize, nullptr, nullptr);
    if (result == 0) {
        printf("\x1b[32mCSR in PEM format generated successfully\r\n\x1b[0m");
        printf("CSR in PEM format:\r\n\r\n%s\r\n", reinterpret_cast<const char*>(buffer));
    } else {
        printf("\x1b[31mFailed to write CSR in PEM format: %d\r\n\x1b[0m", result);
    }

    // The writer puts the DER at the end of the buffer.
    charge_request();
    // A nonnegative result is the DER length. A result of 300, say, means the bytes fill
    // buffer[1748] to buffer[2047], which is where the print starts.
    result = mbedtls_x509write_csr_der(&request, buffer, kCsrBufferSize, nullptr, nullptr);
    if (result < 0) {
        printf("\x1b[31mFailed to write CSR in DER format: %d\r\n\x1b[0m", result);
    } else {
        printf("\x1b[32mCSR in DER format generated successfully\r\n\x1b[0m");
        printf("CSR in DER format, size: %d bytes\r\n\r\n", result);
        crypto_print_der(buffer + kCsrBufferSize - result, static_cast<size_t>(result));
    }

    // Teardown runs writer, then pk context, then the PSA key, then the buffer; the destroy status
    // is not printed here.
    mbedtls_x509write_csr_free(&request);
    mbedtls_pk_free(&pk);
    psa_destroy_key(key);
    free(buffer);
}

}  // extern "C"
