// The crypto layer's cost on the host: ECDSA P-256 signatures per second and AES-CBC bytes per second
// through the layer (a firmware task, the SDK call, the processor model) against mbedTLS called directly
// on the same machine in the same run. The ratio is the layer's overhead; the simulated core's time does
// not move during a command, so these are host figures, in CPU time of the thread that does the work. The
// two alternate over several rounds and each keeps its best round.
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "core/log.h"
#include "core_test_support.h"
#include "mbedtls/aes.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/sha256.h"
#include "nwp_test_support.h"
#include "sl_mbedtls.h"
#include "vexa_hal_crypto.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"

namespace {

// CPU time of the calling host thread: the machine is shared, and waiting for a CPU is not the layer's.
struct Clock {
    using time_point = double;
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
};

constexpr int kRounds = 7;
constexpr int kSigns = 100;
constexpr int kAesCalls = 5000;
constexpr uint16_t kAesLength = 1392;  // the longest whole-block input

uint8_t private_key[32] = {0xc9, 0xaf, 0xa9, 0xd8, 0x45, 0xba, 0x75, 0x16, 0x6b, 0x5c, 0x21,
                           0x57, 0x67, 0xb1, 0xd6, 0x93, 0x4e, 0x50, 0xc3, 0xdb, 0x36, 0xe8,
                           0x9b, 0x12, 0x7b, 0x8a, 0x62, 0x2b, 0x12, 0x0f, 0x67, 0x21};
uint8_t aes_key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                       0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
uint8_t message[32];
uint8_t plain[kAesLength];
uint8_t cipher[kAesLength];

double seconds_since(Clock::time_point start) {
    return Clock::now() - start;
}

int no_rng(void*, unsigned char* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(i * 37 + 11);
    return 0;
}

double direct_signs_per_second() {
    mbedtls_ecp_group group;
    mbedtls_mpi d, r, s;
    mbedtls_ecp_group_init(&group);
    mbedtls_mpi_init(&d);
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
    mbedtls_mpi_read_binary(&d, private_key, sizeof(private_key));
    const auto start = Clock::now();
    for (int i = 0; i < kSigns; ++i) {
        uint8_t hash[32];
        message[0] = static_cast<uint8_t>(i);
        mbedtls_sha256_ret(message, sizeof(message), hash, 0);
        mbedtls_ecdsa_sign_det_ext(&group, &r, &s, &d, hash, sizeof(hash), MBEDTLS_MD_SHA256, no_rng,
                                   nullptr);
    }
    const double rate = kSigns / seconds_since(start);
    mbedtls_ecp_group_free(&group);
    mbedtls_mpi_free(&d);
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    return rate;
}

double direct_aes_bytes_per_second() {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, aes_key, 128);
    const auto start = Clock::now();
    for (int i = 0; i < kAesCalls; ++i) {
        uint8_t iv[16] = {};
        mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, kAesLength, iv, plain, cipher);
    }
    const double rate = double{kAesLength} * kAesCalls / seconds_since(start);
    mbedtls_aes_free(&aes);
    return rate;
}

}  // namespace

int main() {
    core_test::boot(false, [] {
        SystemInit();
        sl_mbedtls_init();
    });
    nwp_test::init();
    double layer_signs = 0, layer_aes = 0, direct_signs = 0, direct_aes = 0;
    for (int round = 0; round < kRounds; ++round) {
        vexa_sim::run_task(
            [&] {
                uint8_t signature[72];
                VexaHalCryptoEcdsa* ecdsa = vexa_hal_crypto_ecdsa_sign_init(
                    VexaHalCryptoEcdsaModeSha256, private_key, 32, VexaHalCryptoWrappingModeOff);
                auto start = Clock::now();
                for (int i = 0; i < kSigns; ++i) {
                    size_t length = sizeof(signature);
                    message[0] = static_cast<uint8_t>(i);
                    vexa_hal_crypto_ecdsa_sign(ecdsa, message, sizeof(message), signature, &length);
                }
                layer_signs = std::max(layer_signs, kSigns / seconds_since(start));
                vexa_hal_crypto_ecdsa_deinit(ecdsa);

                uint8_t iv[16] = {};
                VexaHalCryptoAes* aes = vexa_hal_crypto_aes_init(VexaHalCryptoAesModeCBC, aes_key, 16,
                                                                 VexaHalCryptoWrappingModeOff);
                start = Clock::now();
                for (int i = 0; i < kAesCalls; ++i)
                    vexa_hal_crypto_aes_encrypt(aes, iv, plain, kAesLength, cipher);
                layer_aes = std::max(layer_aes, double{kAesLength} * kAesCalls / seconds_since(start));
                vexa_hal_crypto_aes_deinit(aes);
            },
            600000);
        direct_signs = std::max(direct_signs, direct_signs_per_second());
        direct_aes = std::max(direct_aes, direct_aes_bytes_per_second());
    }
    std::printf(
        "ECDSA P-256 sign (SHA-256, deterministic): layer %.0f/s, mbedTLS direct %.0f/s, ratio %.2f\n",
        layer_signs, direct_signs, direct_signs / layer_signs);
    std::printf("AES-128-CBC, %u-byte calls: layer %.1f MB/s, mbedTLS direct %.1f MB/s, ratio %.2f\n",
                unsigned{kAesLength}, layer_aes / 1e6, direct_aes / 1e6, direct_aes / layer_aes);
    return 0;
}
