// The TRNG commands as the key store's generators meet them: the NWP-up rule, argument checks, bytes from
// the model's seeded stream written exactly to the length asked, and the scripted duplicate-entropy answer
// the generators retry on.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "nwp_test_support.h"
#include "sl_si91x_crypto.h"
#include "sl_status.h"
#include "vexa_nwp.h"
#include "vexa_nwp_crypto.h"

using nwp_test::call;
using nwp_test::init;

namespace {

class NwpTrng : public ::testing::Test {
protected:
    void SetUp() override { nwp_test::boot(); }
};

constexpr uint8_t kGuard = 0xA5;

// Draws length bytes into a zero-guarded buffer of 16 words; returns the status.
sl_status_t draw(std::array<uint32_t, 16>& words, uint16_t length) {
    std::memset(words.data(), kGuard, sizeof(words));
    return call([&] { return sl_si91x_trng_get_random_num(words.data(), length); });
}

TEST_F(NwpTrng, CallsNeedTheNwpUp) {
    uint32_t key[4] = {1, 2, 3, 4};
    uint32_t word = 0;
    EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, call([] { return sl_si91x_trng_entropy(); }));
    EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, call([&] { return sl_si91x_trng_program_key(key, 4); }));
    EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, call([&] { return sl_si91x_trng_get_random_num(&word, 4); }));
    EXPECT_EQ(0u, vexa_nwp::trng_record().random_calls);
}

TEST_F(NwpTrng, ArgumentsAreCheckedAndTheKeyIsRecorded) {
    init();
    uint32_t key[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    EXPECT_EQ(SL_STATUS_OK, call([] { return sl_si91x_trng_entropy(); }));
    EXPECT_EQ(SL_STATUS_NULL_POINTER, call([] { return sl_si91x_trng_program_key(nullptr, 4); }));
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, call([&] { return sl_si91x_trng_program_key(key, 3); }));
    EXPECT_EQ(SL_STATUS_NULL_POINTER, call([] { return sl_si91x_trng_get_random_num(nullptr, 4); }));
    EXPECT_FALSE(vexa_nwp::trng_record().key_programmed);

    EXPECT_EQ(SL_STATUS_OK, call([&] { return sl_si91x_trng_program_key(key, 4); }));
    vexa_nwp::TrngRecord record = vexa_nwp::trng_record();
    EXPECT_EQ(1u, record.entropy_calls);
    EXPECT_TRUE(record.key_programmed);
    EXPECT_EQ((std::array<uint32_t, 4>{0x11111111, 0x22222222, 0x33333333, 0x44444444}), record.key);
}

TEST_F(NwpTrng, RandomBytesFillExactlyTheLengthAndFollowTheSeed) {
    init();
    std::array<uint32_t, 16> first{}, second{}, again{};

    // Works before the key is programmed; the order is recorded.
    vexa_nwp::set_seed(7);
    ASSERT_EQ(SL_STATUS_OK, draw(first, 30));
    EXPECT_EQ(1u, vexa_nwp::trng_record().random_calls_before_key);
    const auto* bytes = reinterpret_cast<const uint8_t*>(first.data());
    for (size_t i = 30; i < sizeof(first); ++i) EXPECT_EQ(kGuard, bytes[i]) << "byte " << i;

    ASSERT_EQ(SL_STATUS_OK, draw(second, 30));
    EXPECT_NE(0, std::memcmp(first.data(), second.data(), 30));

    vexa_nwp::set_seed(7);
    ASSERT_EQ(SL_STATUS_OK, draw(again, 30));
    EXPECT_EQ(0, std::memcmp(first.data(), again.data(), 30));
    EXPECT_EQ(3u, vexa_nwp::trng_record().random_calls);
}

TEST_F(NwpTrng, DuplicateEntropyComesOnlyWhenScripted) {
    init();
    std::array<uint32_t, 16> words{};
    vexa_nwp::fail_next("sl_si91x_trng_get_random_num", 1, SL_STATUS_SI91X_TRNG_DUPLICATE_ENTROPY);
    EXPECT_EQ(SL_STATUS_SI91X_TRNG_DUPLICATE_ENTROPY, draw(words, 32));
    for (int i = 0; i < 50; ++i) ASSERT_EQ(SL_STATUS_OK, draw(words, 64)) << "draw " << i;
}

}  // namespace
