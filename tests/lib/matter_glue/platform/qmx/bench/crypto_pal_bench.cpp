// P-256 costs of the crypto layer on this machine: signatures, verifications, ECDH and one SPAKE2+
// verifier computation per second of thread CPU time (best of five rounds), run as firmware. For
// instruction counts, run it under callgrind with --toggle-collect='*bench_one*' and divide each
// function's inclusive count by --once's repetitions (every operation then runs that many times).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include "matter/CHIPCryptoPAL.h"
#include "matter_test_support.h"
#include "vexa_sim.h"

namespace {

using namespace chip::Crypto;

P256Keypair* keypair;
P256Keypair* peer;
P256ECDSASignature* signature;
const uint8_t kMessage[] = "the quick brown fox jumps over the lazy dog, twice over";

// The verifier's side of one exchange: y, its share, the peer's share checked, then Z and V.
struct Spake2pProbe : Spake2p_P256_SHA256_HKDF_HMAC {
    uint8_t x_share[65];
    uint8_t out[65];
    void setup() {
        (void)Init();
        uint8_t scalar[32];
        memset(scalar, 0x42, sizeof(scalar));
        (void)FELoad(scalar, sizeof(scalar), w0);
        size_t length = sizeof(out);
        (void)ComputeL(out, &length, scalar, sizeof(scalar));
        (void)PointLoad(out, sizeof(out), L);
        (void)PointLoad(out, sizeof(out), M);
        (void)PointLoad(out, sizeof(out), N);
        (void)PointInvert(N);
        memcpy(x_share, out, sizeof(x_share));
    }
    void verifier_round() {
        (void)FEGenerate(xy);
        (void)PointAddMul(Y, G, xy, N, w0);
        (void)PointWrite(Y, out, sizeof(out));
        (void)PointLoad(x_share, sizeof(x_share), X);
        (void)PointIsValid(X);
        (void)PointInvert(M);
        (void)PointAddMul(Z, X, xy, M, w0);
        (void)PointMul(Z, Z, xy);
        (void)PointMul(V, L, xy);
        (void)PointWrite(Z, out, sizeof(out));
        (void)PointWrite(V, out, sizeof(out));
    }
};
Spake2pProbe* spake;

__attribute__((noinline)) void bench_one_sign() {
    (void)keypair->ECDSA_sign_msg(kMessage, sizeof(kMessage), *signature);
}
__attribute__((noinline)) void bench_one_verify() {
    (void)keypair->Pubkey().ECDSA_validate_msg_signature(kMessage, sizeof(kMessage), *signature);
}
__attribute__((noinline)) void bench_one_ecdh() {
    P256ECDHDerivedSecret secret;
    (void)keypair->ECDH_derive_secret(peer->Pubkey(), secret);
}
__attribute__((noinline)) void bench_one_spake2p_verifier() {
    spake->verifier_round();
}

double thread_seconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double per_second(void (*op)(), int iterations) {
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const double start = thread_seconds();
        for (int i = 0; i < iterations; ++i) op();
        const double rate = iterations / (thread_seconds() - start);
        if (rate > best) best = rate;
    }
    return best;
}

}  // namespace

struct Op {
    const char* name;
    void (*op)();
    int iterations;
    double rate;
};
Op ops[] = {{"sign", bench_one_sign, 100, 0},
            {"verify", bench_one_verify, 100, 0},
            {"ecdh", bench_one_ecdh, 100, 0},
            {"spake2p verifier", bench_one_spake2p_verifier, 30, 0}};

int main(int argc, char** argv) {
    const int once = argc > 2 && strcmp(argv[1], "--once") == 0 ? atoi(argv[2]) : 0;
    matter_test::boot();
    vexa_sim::run_task(
        [once] {
            keypair = new P256Keypair;
            peer = new P256Keypair;
            signature = new P256ECDSASignature;
            spake = new Spake2pProbe;
            (void)keypair->Initialize(ECPKeyTarget::ECDSA);
            (void)peer->Initialize(ECPKeyTarget::ECDH);
            spake->setup();
            bench_one_sign();
            for (Op& op : ops) {
                if (once > 0) {
                    for (int i = 0; i < once; ++i) op.op();
                } else {
                    op.rate = per_second(op.op, op.iterations);
                }
            }
        },
        600000);
    // Printed from the host's side of the process, outside the simulated core.
    for (const Op& op : ops) {
        if (once == 0) printf("%-18s %8.0f /s\n", op.name, op.rate);
    }
    fflush(stdout);
    _exit(0);
}
