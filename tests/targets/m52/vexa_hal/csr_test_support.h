// Checks of a DER CSR made on the device: parsed and verified by mbedTLS, and by openssl where it is
// installed (the bootstrap installs it).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mbedtls/ecdsa.h"
#include "mbedtls/sha256.h"
#include "mbedtls/x509_csr.h"

namespace csr_test {

// The CSR's subject when it parses, asks for SHA-256, carries the uncompressed P-256 `point` and is
// signed by it; "" otherwise.
inline std::string verified_subject(const std::vector<uint8_t>& der, const std::vector<uint8_t>& point) {
    std::string subject;
    mbedtls_x509_csr csr;
    mbedtls_x509_csr_init(&csr);
    mbedtls_ecdsa_context verifier;
    mbedtls_ecdsa_init(&verifier);
    uint8_t in_csr[65];
    size_t in_csr_length = 0;
    uint8_t hash[32];
    char text[256];
    if (mbedtls_x509_csr_parse_der(&csr, der.data(), der.size()) == 0 && csr.sig_md == MBEDTLS_MD_SHA256 &&
        mbedtls_ecp_point_write_binary(&mbedtls_pk_ec(csr.pk)->grp, &mbedtls_pk_ec(csr.pk)->Q,
                                       MBEDTLS_ECP_PF_UNCOMPRESSED, &in_csr_length, in_csr,
                                       sizeof(in_csr)) == 0 &&
        std::vector<uint8_t>(in_csr, in_csr + in_csr_length) == point &&
        mbedtls_ecp_group_load(&verifier.grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
        mbedtls_ecp_point_read_binary(&verifier.grp, &verifier.Q, point.data(), point.size()) == 0 &&
        mbedtls_sha256_ret(csr.cri.p, csr.cri.len, hash, 0) == 0 &&
        mbedtls_ecdsa_read_signature(&verifier, hash, sizeof(hash), csr.sig.p, csr.sig.len) == 0 &&
        mbedtls_x509_dn_gets(text, sizeof(text), &csr.subject) > 0)
        subject = text;
    mbedtls_ecdsa_free(&verifier);
    mbedtls_x509_csr_free(&csr);
    return subject;
}

inline bool openssl_installed() {
    return std::system("openssl version >/dev/null 2>&1") == 0;
}

// Runs `openssl <arguments>` with `{}` in them replaced by a file holding der; its exit status, and
// what it printed in said.
inline int openssl_on(const std::vector<uint8_t>& der, const std::string& arguments, std::string& said) {
    char path[] = "/tmp/vexa_der_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    const bool written = ::write(fd, der.data(), der.size()) == static_cast<ssize_t>(der.size());
    close(fd);
    std::string command = "openssl " + arguments + " 2>&1";
    command.replace(command.find("{}"), 2, path);
    FILE* pipe = written ? popen(command.c_str(), "r") : nullptr;
    if (pipe == nullptr) {
        unlink(path);
        return -1;
    }
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) said += buffer;
    const int status = pclose(pipe);
    unlink(path);
    return status;
}

// openssl's own check of the CSR's self-signature.
inline bool openssl_verifies(const std::vector<uint8_t>& der, std::string& said) {
    return openssl_on(der, "req -inform DER -in {} -verify -noout", said) == 0 &&
           said.find("verify OK") != std::string::npos;
}

}  // namespace csr_test
