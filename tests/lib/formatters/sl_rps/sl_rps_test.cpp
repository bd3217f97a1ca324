#include "sl_rps.h"

#include <gtest/gtest.h>

#include "core_test_support.h"
#include "vexa_sim.h"

namespace {

TEST(SlRps, NwpVersionText) {
    VexaString* text = vexa_string_alloc();
    const SlRpsNwpVersion version = {2, 3, 4, 5, 6, 0x0b, 0x1a, 7};
    sl_rps_format_nwp_version(text, &version);
    EXPECT_STREQ(vexa_string_get_cstr(text), "1ab.2.3.6.4.7.5");
    const SlRpsNwpVersion zeros = {};
    sl_rps_format_nwp_version(text, &zeros);
    EXPECT_STREQ(vexa_string_get_cstr(text), "00.0.0.0.0.0.0");
    vexa_string_free(text);
}

}  // namespace

namespace {

TEST(SlRpsDeathTest, NullArgumentsCrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FIRMWARE_CRASH(const SlRpsNwpVersion version = {};
                          sl_rps_format_nwp_version(nullptr, &version), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(sl_rps_format_nwp_version(vexa_string_alloc(), nullptr), "vexa_check failed");
}

}  // namespace
