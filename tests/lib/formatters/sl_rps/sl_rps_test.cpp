#include "sl_rps.h"

#include <gtest/gtest.h>

namespace {

TEST(SlRps, NwpVersionText)
{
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

TEST(SlRpsDeathTest, NullArgumentsCrash)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VexaString* text = vexa_string_alloc();
    const SlRpsNwpVersion version = {};
    EXPECT_EXIT(sl_rps_format_nwp_version(nullptr, &version), testing::ExitedWithCode(3), "vexa_check failed");
    EXPECT_EXIT(sl_rps_format_nwp_version(text, nullptr), testing::ExitedWithCode(3), "vexa_check failed");
    vexa_string_free(text);
}

}  // namespace
