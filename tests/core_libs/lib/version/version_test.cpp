#include "version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(VersionRecord, OwnRecordCarriesTheBuildValues) {
    const Version* own = version_get();
    ASSERT_EQ(own, &version);
    EXPECT_EQ(own->magic, 0xBE40);
    EXPECT_EQ(own->major, 1);
    EXPECT_EQ(own->minor, 1);
    EXPECT_TRUE(std::regex_match(own->git_hash, std::regex("[0-9a-f]{8}"))) << own->git_hash;
    EXPECT_TRUE(std::regex_match(own->build_date, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]")))
        << own->build_date;
    EXPECT_STRNE(own->git_branch, "");
    EXPECT_STRNE(own->version, "");
    EXPECT_STRNE(own->firmware_origin, "");
    // No credentials may reach the image.
    EXPECT_FALSE(std::regex_search(own->git_origin, std::regex("://[^/]*:[^/]*@"))) << own->git_origin;
}

TEST(VersionRecord, NullReadsOwnRecordAndAnotherRecordReadsItsFields) {
    const Version* own = version_get();
    EXPECT_EQ(version_get_githash(nullptr), own->git_hash);
    EXPECT_EQ(version_get_gitbranch(nullptr), own->git_branch);
    EXPECT_EQ(version_get_builddate(nullptr), own->build_date);
    EXPECT_EQ(version_get_version(nullptr), own->version);
    EXPECT_EQ(version_get_target(nullptr), own->target);
    EXPECT_EQ(version_get_dirty_flag(nullptr), own->build_is_dirty);
    EXPECT_EQ(version_get_firmware_origin(nullptr), own->firmware_origin);
    EXPECT_EQ(version_get_git_origin(nullptr), own->git_origin);

    const Version other = {VERSION_MAGIC,
                           1,
                           1,
                           "0badc0de",
                           "release",
                           "2024-02-29",
                           "9.8.7",
                           3,
                           true,
                           "Official",
                           "https://example.org/fw.git"};
    EXPECT_STREQ(version_get_githash(&other), "0badc0de");
    EXPECT_STREQ(version_get_gitbranch(&other), "release");
    EXPECT_STREQ(version_get_builddate(&other), "2024-02-29");
    EXPECT_STREQ(version_get_version(&other), "9.8.7");
    EXPECT_EQ(version_get_target(&other), 3);
    EXPECT_TRUE(version_get_dirty_flag(&other));
    EXPECT_STREQ(version_get_firmware_origin(&other), "Official");
    EXPECT_STREQ(version_get_git_origin(&other), "https://example.org/fw.git");
}

}  // namespace
