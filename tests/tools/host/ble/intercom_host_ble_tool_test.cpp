// intercom-host ble's arguments and its file of service values: what it takes and what it refuses.
#include "intercom_host_ble_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char* kAllFive =
    "# comment\n"
    "device-info 0 \"SN 42\"\n"
    "device-info 2 \"1.4\"\n"
    "1 0 57\n"
    "nordic-uart 1 0A0b\n"
    "hm10-uart 0 \"-\"\n"
    "\n"
    "device-events 0 00000000\n";

std::string write_file(const std::string& text) {
    const std::string path = "/tmp/ble-tool-test-" + std::to_string(getpid()) + ".txt";
    std::ofstream(path) << text;
    return path;
}

TEST(HostBleTool, ValuesAreHexOrQuotedText) {
    struct Case {
        const char* text;
        std::optional<Bytes> value;
    };
    const Case cases[] = {
        {"0a1B", Bytes{0x0A, 0x1B}}, {"\"hi there\"", Bytes{'h', 'i', ' ', 't', 'h', 'e', 'r', 'e'}},
        {"\"\"", std::nullopt},      {"abc", std::nullopt},
        {"0x12", std::nullopt},      {"zz", std::nullopt},
        {"\"open", std::nullopt},    {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vexa_host::ble_tool_value(c.text), c.value) << c.text;
    EXPECT_EQ(vexa_host::ble_tool_service("hm10-uart"), std::optional<uint8_t>(3));
    EXPECT_EQ(vexa_host::ble_tool_service("4"), std::optional<uint8_t>(4));
    EXPECT_EQ(vexa_host::ble_tool_service("5"), std::nullopt);
    EXPECT_EQ(vexa_host::ble_tool_service("uart"), std::nullopt);
}

TEST(HostBleTool, AServicesFileGivesEachServiceItsValuesInOrder) {
    const std::string path = write_file(kAllFive);
    vexa_host::BleToolOptions options;
    std::string error;
    ASSERT_TRUE(vexa_host::ble_tool_parse({"--services", path, "--name", "Desk Lamp"}, options, error))
        << error;
    EXPECT_EQ(options.name, "Desk Lamp");
    using Values = std::vector<vexa_host::BleCharValue>;
    EXPECT_EQ(options.services[0], (Values{{0, Bytes{'S', 'N', ' ', '4', '2'}}, {2, Bytes{'1', '.', '4'}}}));
    EXPECT_EQ(options.services[1], (Values{{0, Bytes{0x57}}}));
    EXPECT_EQ(options.services[2], (Values{{1, Bytes{0x0A, 0x0B}}}));
    EXPECT_EQ(options.services[4], (Values{{0, Bytes(4, 0)}}));
    std::remove(path.c_str());
}

TEST(HostBleTool, RefusesWhatItCannotDefine) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> extra;
        const char* error;
    };
    const Case cases[] = {
        {"a service without a value",
         "device-info 0 01\nbattery 0 01\nnordic-uart 0 01\nhm10-uart 0 01\n",
         {},
         "gives no value for service device-events"},
        {"an unknown service", std::string(kAllFive) + "lights 0 01\n", {}, ":9: not SERVICE INDEX VALUE"},
        {"an index of three digits", std::string(kAllFive) + "battery 100 01\n", {}, ":9: not SERVICE INDEX"},
        {"a value that is neither", std::string(kAllFive) + "battery 0 xyz\n", {}, ":9: not SERVICE INDEX"},
        {"a name too long for the stack",
         kAllFive,
         {"--name", std::string(49, 'n')},
         "at most 48 characters"},
        {"an unknown option", kAllFive, {"--colour", "red"}, "not '--colour'"},
    };
    for (const Case& c : cases) {
        const std::string path = write_file(c.file);
        std::vector<std::string> words = {"--services", path};
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        vexa_host::BleToolOptions options;
        std::string error;
        EXPECT_FALSE(vexa_host::ble_tool_parse(words, options, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        std::remove(path.c_str());
    }
    vexa_host::BleToolOptions options;
    std::string error;
    EXPECT_FALSE(vexa_host::ble_tool_parse({}, options, error));
    EXPECT_EQ(error, "ble needs --services FILE");
}

}  // namespace
