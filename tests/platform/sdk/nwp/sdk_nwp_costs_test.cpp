// The chip's costs in virtual time: an accelerator or flash command blocks its caller for the cost
// table's time while other tasks run, the accelerator takes one command at a time, and software work
// holds the core for its cycles, pre-empted only by more urgent work.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "FreeRTOS.h"
#include "nwp_test_support.h"
#include "psa/crypto.h"
#include "sl_mbedtls.h"
#include "sl_si91x_crypto.h"
#include "sl_si91x_driver.h"
#include "task.h"
#include "vexa_chip_costs.h"
#include "vexa_chip_cpu.h"
#include "vexa_sim.h"
#include "vexa_sim_core.h"
#include "vexa_sim_cpu.h"

using nwp_test::call;

namespace {

// Every command also pays a few switch points (its kernel calls) on top of its cost.
constexpr uint64_t kSlackUs = 30;

// What an NWP command may take beyond its cost: with a jitter seed its answer comes up to 2 ms late.
uint64_t command_slack_us() {
    return kSlackUs + (vexa_sim_jitter_seed(nullptr) ? 2000 : 0);
}

const vexa_chip::Costs& costs() {
    return vexa_chip::costs();
}

// The time a call takes in the calling task, in microseconds.
uint64_t timed(const std::function<sl_status_t()>& body, sl_status_t& status) {
    const uint64_t start = vexa_sim_now_us();
    status = body();
    return vexa_sim_now_us() - start;
}

class Costs : public ::testing::Test {
protected:
    void SetUp() override {
        vexa_chip::set_timing(vexa_chip::Timing::Chip);
        nwp_test::boot();
        nwp_test::init();
    }
    // A task below the callers' priority that counts the milliseconds it gets to run.
    void start_background() {
        vexa_sim::spawn(
            "background",
            [this] {
                for (;;) {
                    ++background_runs;
                    vTaskDelay(1);
                }
            },
            8);
    }
    std::atomic<uint32_t> background_runs{0};
};

// A P-256 key pair: the private scalar and its uncompressed public point.
constexpr uint8_t kP256Private[32] = {0xc9, 0xaf, 0xa9, 0xd8, 0x45, 0xba, 0x75, 0x16, 0x6b, 0x5c, 0x21,
                                      0x57, 0x67, 0xb1, 0xd6, 0x93, 0x4e, 0x50, 0xc3, 0xdb, 0x36, 0xe8,
                                      0x9b, 0x12, 0x7b, 0x8a, 0x62, 0x2b, 0x12, 0x0f, 0x67, 0x21};
constexpr uint8_t kP256Public[65] = {
    0x04, 0x60, 0xfe, 0xd4, 0xba, 0x25, 0x5a, 0x9d, 0x31, 0xc9, 0x61, 0xeb, 0x74, 0xc6, 0x35, 0x6d, 0x68,
    0xc0, 0x49, 0xb8, 0x92, 0x3b, 0x61, 0xfa, 0x6c, 0xe6, 0x69, 0x62, 0x2e, 0x60, 0xf2, 0x9f, 0xb6, 0x79,
    0x03, 0xfe, 0x10, 0x08, 0xb8, 0xbc, 0x99, 0xa4, 0x1a, 0xe9, 0xe9, 0x56, 0x28, 0xbc, 0x64, 0xf2, 0xf1,
    0xb2, 0x0c, 0x2d, 0x7e, 0x9f, 0x51, 0x77, 0xa3, 0xc2, 0x94, 0xd4, 0x46, 0x22, 0x99};

// An ECDSA command on P-256 with SHA-256 over `message`, with a transparent key.
sl_si91x_ecdsa_config_t p256_config(uint8_t operation, const std::vector<uint8_t>& message) {
    sl_si91x_ecdsa_config_t config{};
    config.ecdsa_operation = operation;
    config.curve_id = SL_SI91X_ECC_SECP256R1;
    config.sha_mode = SL_SI91X_ECDSA_SHA_256;
    config.msg = message.data();
    config.msg_length = static_cast<uint16_t>(message.size());
    config.key_config.b0.key_type = SL_SI91X_TRANSPARENT_KEY;
    return config;
}

TEST_F(Costs, AcceleratorCommandsBlockTheirCallerForTheirCostWhileOtherTasksRun) {
    const std::vector<uint8_t> message(1024, 0x5A);  // a KiB: AES takes whole blocks
    static uint8_t buffer[1400];
    static uint8_t signature[72];
    static uint8_t signature_length = 0;
    struct Case {
        const char* what;
        std::function<sl_status_t()> command;
        uint64_t cost_us;
    };
    const Case cases[] = {
        {"sha",
         [&] {
             uint8_t digest[32];
             return sl_si91x_sha(SL_SI91X_SHA_256, const_cast<uint8_t*>(message.data()), 1000, digest);
         },
         costs().accel_sha_per_kib_us},
        {"aes",
         [&] {
             sl_si91x_aes_config_t config{};
             config.aes_mode = SL_SI91X_AES_ECB;
             config.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
             config.msg = message.data();
             config.msg_length = 1024;
             config.key_config.b0.key_type = SL_SI91X_TRANSPARENT_KEY;
             config.key_config.b0.key_size = 16;
             return sl_si91x_aes(&config, buffer);
         },
         costs().accel_aes_per_kib_us},
        {"wrap",
         [&] {
             static sl_si91x_wrap_config_t config{};
             config.key_type = SL_SI91X_TRANSPARENT_KEY;
             config.key_size = 32;
             config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
             return sl_si91x_wrap(&config, buffer);
         },
         costs().accel_key_wrap_us},
        {"p256 sign",
         [&] {
             sl_si91x_ecdsa_config_t config = p256_config(SL_SI91X_ECDSA_GENERATE_SIGN, message);
             config.private_key = kP256Private;
             config.private_key_length = sizeof kP256Private;
             config.signature_length = sizeof signature;
             const sl_status_t status = sl_si91x_ecdsa(&config, signature);
             signature_length = config.signature_length;
             return status;
         },
         costs().accel_p256_sign_us + costs().accel_sha_per_kib_us},
        {"p256 verify",
         [&] {
             sl_si91x_ecdsa_config_t config = p256_config(SL_SI91X_ECDSA_VERIFY_SIGN, message);
             config.public_key = kP256Public;
             config.public_key_length = sizeof kP256Public;
             config.signature = signature;
             config.signature_length = signature_length;
             buffer[0] = 0;
             const sl_status_t status = sl_si91x_ecdsa(&config, buffer);
             return status == SL_STATUS_OK && buffer[0] != 1 ? SL_STATUS_FAIL : status;
         },
         costs().accel_p256_verify_us + costs().accel_sha_per_kib_us},
    };
    start_background();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sl_status_t status = SL_STATUS_FAIL;
        uint64_t elapsed = 0;
        const uint32_t runs_before = background_runs;
        ASSERT_TRUE(vexa_sim::run_task([&] { elapsed = timed(c.command, status); }));
        EXPECT_EQ(SL_STATUS_OK, status);
        const uint64_t cost = costs().accel_command_us + c.cost_us;
        EXPECT_GE(elapsed, cost);
        EXPECT_LE(elapsed, cost + command_slack_us());
        // The caller waits: a task below it runs meanwhile.
        if (cost >= 3000) {
            EXPECT_GE(background_runs - runs_before, cost / 1000 - 1);
        }
    }
}

// PSA's driver for keys the processor wrapped has the processor unwrap the key and multiply it out, an
// ECDH's work, on import and on each export of its public half.
TEST_F(Costs, AWrappedKeysPublicPointTakesOnePointMultiplication) {
    psa_status_t init = PSA_ERROR_GENERIC_ERROR, imported = init, exported = init;
    uint64_t import_us = 0, export_us = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        sl_mbedtls_init();
        init = psa_crypto_init();
        static sl_si91x_wrap_config_t wrap{};
        wrap.key_type = SL_SI91X_TRANSPARENT_KEY;
        wrap.key_size = sizeof kP256Private;
        wrap.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
        memcpy(wrap.wrap_iv, VEXA_CRYPTO_WRAP_IV, sizeof wrap.wrap_iv);
        memcpy(wrap.key_buffer, kP256Private, sizeof kP256Private);
        uint8_t wrapped[32];
        if (init != PSA_SUCCESS || sl_si91x_wrap(&wrap, wrapped) != SL_STATUS_OK) return;
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
        psa_set_key_bits(&attributes, 256);
        psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_HASH);
        psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
        psa_set_key_lifetime(&attributes, 0x00000100);  // volatile, location 1
        psa_key_id_t key = 0;
        uint64_t start = vexa_sim_now_us();
        imported = psa_import_key(&attributes, wrapped, sizeof wrapped, &key);
        import_us = vexa_sim_now_us() - start;
        uint8_t point[65];
        size_t length = 0;
        start = vexa_sim_now_us();
        exported = psa_export_public_key(key, point, sizeof point, &length);
        export_us = vexa_sim_now_us() - start;
        if (exported == PSA_SUCCESS && (length != sizeof point || memcmp(point, kP256Public, length) != 0))
            exported = PSA_ERROR_CORRUPTION_DETECTED;
        psa_destroy_key(key);
    }));
    ASSERT_EQ(PSA_SUCCESS, init);
    EXPECT_EQ(PSA_SUCCESS, imported);
    EXPECT_EQ(PSA_SUCCESS, exported);
    const uint64_t cost = costs().accel_command_us + costs().accel_ecdh_us;
    for (const uint64_t elapsed : {import_us, export_us}) {
        EXPECT_GE(elapsed, cost);
        // PSA's own locks around the key's slot are switch points of their own.
        EXPECT_LE(elapsed, cost + kSlackUs + command_slack_us());
    }
}

TEST_F(Costs, TheAcceleratorTakesOneCommandAtATime) {
    static uint8_t message[1400] = {};
    uint64_t done[2] = {};
    for (uint64_t& end : done) {
        vexa_sim::spawn("hasher", [&end] {
            uint8_t digest[32];
            const sl_status_t status = sl_si91x_sha(SL_SI91X_SHA_256, message, sizeof message, digest);
            end = status == SL_STATUS_OK ? vexa_sim_now_us() : 1;
        });
    }
    const uint64_t start = vexa_sim_now_us();
    ASSERT_TRUE(vexa_sim::run_until([&] { return done[0] != 0 && done[1] != 0; }, 1000));
    ASSERT_GT(std::min(done[0], done[1]), start);
    const uint64_t one = costs().accel_command_us + 2 * uint64_t{costs().accel_sha_per_kib_us};
    // The second command's work starts when the first one's ends.
    EXPECT_GE(std::min(done[0], done[1]) - start, one);
    EXPECT_NEAR(double(std::max(done[0], done[1]) - std::min(done[0], done[1])), double(one),
                double(command_slack_us()));
}

TEST_F(Costs, FlashProgramsAndErasesTakeTheirTime) {
    static const uint8_t data[1000] = {};
    struct Case {
        const char* what;
        std::function<sl_status_t()> command;
        uint64_t cost_us;
    };
    const Case cases[] = {
        {"program 1000 bytes",
         [] { return sl_si91x_command_to_write_common_flash(0x1000, data, sizeof data, 0); },
         costs().flash_command_us + 250 * uint64_t{costs().flash_program_word_us}},
        {"erase two sectors", [] { return sl_si91x_command_to_write_common_flash(0x2000, nullptr, 8192, 1); },
         costs().flash_command_us + 2 * uint64_t{costs().flash_erase_sector_us}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sl_status_t status = SL_STATUS_FAIL;
        uint64_t elapsed = 0;
        ASSERT_TRUE(vexa_sim::run_task([&] { elapsed = timed(c.command, status); }));
        EXPECT_EQ(SL_STATUS_OK, status);
        EXPECT_GE(elapsed, c.cost_us);
        EXPECT_LE(elapsed, c.cost_us + command_slack_us());
    }
}

// A signature in software holds the core: a task of lower priority gets no time until it is done, one of
// higher priority whose delay ends meanwhile pre-empts it, and the time it takes does not count.
TEST_F(Costs, SoftwareWorkHoldsTheCoreAndIsPreemptedOnlyByMoreUrgentTasks) {
    const uint64_t work_us =
        vexa_chip::instructions_to_cycles(costs().sw_p256_sign_instructions) / VEXA_SIM_CYCLES_PER_US;
    ASSERT_GT(work_us, 20000u);
    start_background();
    std::atomic<uint32_t> urgent_runs{0};
    vexa_sim::spawn(
        "urgent",
        [&] {
            for (int i = 0; i < 4; ++i) {
                vTaskDelay(5);
                ++urgent_runs;
                vexa_sim_busy_cycles(1000 * VEXA_SIM_CYCLES_PER_US);  // 1 ms of its own work
            }
        },
        20);
    vexa_sim::run_for(1);
    uint32_t background_during = 0;
    uint64_t elapsed = 0;
    ASSERT_TRUE(vexa_sim::run_task(
        [&] {
            const uint32_t before = background_runs;
            const uint64_t start = vexa_sim_now_us();
            vexa_chip_cpu_work(VexaChipCpuP256Sign, 1);
            elapsed = vexa_sim_now_us() - start;
            background_during = background_runs - before;
        },
        10000, 16));
    EXPECT_EQ(0u, background_during);
    EXPECT_EQ(4u, urgent_runs.load());
    // The urgent task's four wake-ups cost their switch points too.
    EXPECT_GE(elapsed, work_us + 4000);
    EXPECT_LE(elapsed, work_us + 4000 + 10 * kSlackUs);
}

}  // namespace
