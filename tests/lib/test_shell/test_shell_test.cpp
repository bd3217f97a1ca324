// The nested test-shell runner as a command uses it: the order of banner and start, the subcommands
// after a failed start, and the notifications that give up, so that neither a stop racing a status
// print nor an "exit" typed during a start leaves the command hanging. Then the guards' texts and the
// device configurations as tables.
#include "test_shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_test_session.h"
#include "core/kernel.h"
#include "core/string.h"
#include "nwp_test_support.h"
#include "test_shell_radio.h"
#include "vexa_nwp.h"

namespace {

using cli_test::run;
using cli_test::Session;
using cli_test::visible;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A command's state: a status thread that prints above the prompt every 50 ms while it runs.
struct App {
    CliShell* shell;
    VexaString* msg;
    VexaThread* thread;
    volatile bool exit;
};

int stops;
bool stopped_with_app;
int start_lines;
bool start_fails;

void motd(void*) {
    puts("BANNER\r");
}

int32_t status_body(void* context) {
    App* app = static_cast<App*>(context);
    VexaString* line = vexa_string_alloc();
    for (int n = 0; !app->exit; n++) {
        test_shell_notify(app->shell, line, &app->exit, "tick %d", n);
        vexa_delay_ms(50);
    }
    vexa_string_free(line);
    return 0;
}

// A radio-like start: a line above the prompt every 100 ms, then a status thread.
void* start(CliShell* shell) {
    App* app = new App{shell, vexa_string_alloc(), nullptr, false};
    for (int i = 0; i < start_lines; i++) {
        test_shell_notify(shell, app->msg, nullptr, "step %d", i);
        vexa_delay_ms(100);
    }
    if (start_fails) {
        vexa_string_free(app->msg);
        delete app;
        return nullptr;
    }
    test_shell_thread_start(&app->thread, &app->exit, "Status", 2048, status_body, app);
    return app;
}

void stop(void* context) {
    stops++;
    stopped_with_app = context != nullptr;
    if (!context) return;
    App* app = static_cast<App*>(context);
    test_shell_thread_stop(&app->thread, &app->exit, 0);
    vexa_string_free(app->msg);
    delete app;
}

// Stops the status thread from a subcommand, while the shell serves nothing: the thread is stuck in a
// print by then.
void halt(PipeSide*, VexaString*, void* context) {
    App* app = static_cast<App*>(context);
    vexa_delay_ms(120);
    test_shell_thread_stop(&app->thread, &app->exit, 0);
    puts("halted\r");
}

void check(PipeSide*, VexaString*, void* context) {
    if (test_shell_require_app(context)) puts("has app\r");
}

constexpr TestShellCommand kCommands[] = {{"halt", halt}, {"check", check}};

TestShellSpec spec = {"nested", motd, TestShellStartAfterShell, start, stop, false, false, kCommands,
                      2,        false};

void command(PipeSide* pipe, VexaString*, void*) {
    test_shell_run(pipe, &spec);
}

class TestShell : public ::testing::Test {
protected:
    void SetUp() override {
        cli_test::boot_once();
        run([&] {
            registry_ = cli_registry_alloc();
            cli_registry_add_command_ex(registry_, "nested", CliCommandFlagDefault, command, nullptr, 2048);
        });
    }
    CliRegistry* registry_ = nullptr;
};

TEST_F(TestShell, StopRacingAStatusPrintEnds) {
    start_lines = 0;
    Session session(registry_);
    session.send("nested\r");
    std::string out = session.watch(300);
    EXPECT_TRUE(contains(out, "\x1b[96m[nested]\x1b[0m tick 0")) << visible(out);
    session.send("halt\r");
    out = session.watch(500);
    EXPECT_TRUE(contains(out, "halted\r\n")) << visible(out);
    session.send("exit\r");
    out = session.watch(300);
    EXPECT_TRUE(contains(out, "917>: ")) << visible(out);
    EXPECT_EQ(stops, 1);
}

TEST_F(TestShell, ExitTypedDuringTheStartEndsTheCommand) {
    start_lines = 10;
    Session session(registry_);
    session.send("nested\r");
    std::string out = session.watch(150);
    EXPECT_TRUE(contains(out, "BANNER\r\n")) << "the banner comes before the start: " << visible(out);
    session.send("exit\r");
    // The start gives up on its lines, finishes, and the stop ends its status thread.
    out = session.watch(1500);
    EXPECT_TRUE(contains(out, "917>: ")) << visible(out);
    EXPECT_FALSE(contains(out, "step 9")) << visible(out);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(stopped_with_app);
}

// A script types the subcommand with the command: it waits for the start and runs once registered, and
// the line typed after it waits too, in order. After a failed start the waiting line finds nothing.
TEST_F(TestShell, ASubcommandTypedDuringTheStartRunsOnceItIsRegistered) {
    start_lines = 3;
    Session session(registry_);
    session.send("nested\rcheck\rhelp\r");
    std::string out = session.watch(800);
    EXPECT_FALSE(contains(out, "could not find")) << visible(out);
    const size_t step = out.find("step 2");
    const size_t ran = out.find("has app\r\n");
    const size_t help = out.find("Available commands:");
    ASSERT_NE(ran, std::string::npos) << visible(out);
    EXPECT_LT(step, ran) << visible(out);
    EXPECT_LT(ran, help) << visible(out);
    session.send("exit\r");
    session.watch(300);

    start_fails = true;
    session.send("nested\rcheck\r");
    out = session.watch(800);
    EXPECT_TRUE(contains(out, "could not find command `check`")) << visible(out);
    session.send("exit\r");
    out = session.watch(300);
    EXPECT_TRUE(contains(out, "917>: ")) << visible(out);
}

TEST_F(TestShell, AFailedStartLeavesOnlyTheBuiltInsAndNoStop) {
    start_lines = 1;
    start_fails = true;
    Session session(registry_);
    session.send("nested\r");
    session.watch(300);
    std::string out = session.watch(0);
    session.send("halt\r");
    out = session.watch(200);
    EXPECT_TRUE(contains(out, "could not find command `halt`")) << visible(out);
    session.send("exit\r");
    session.watch(200);
    EXPECT_EQ(stops, 0);

    spec.stop_without_app = true;
    session.send("nested\r");
    session.watch(300);
    session.send("exit\r");
    session.watch(200);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(stopped_with_app);

    // Registered all the same, the subcommands get no context and say so.
    spec.commands_after_failed_start = true;
    session.send("nested\r");
    session.watch(300);
    session.send("check\r");
    out = session.watch(200);
    EXPECT_TRUE(contains(out, "check\r\n\x1b[31mtest not started\r\n\x1b[0m")) << visible(out);
    session.send("exit\r");
    session.watch(200);
}

TEST_F(TestShell, AStartBeforeTheShellPrintsItsLinesAfterTheBanner) {
    start_lines = 1;
    spec.order = TestShellStartBeforeShell;
    Session session(registry_);
    session.send("nested\r");
    const std::string out = session.watch(400);
    const size_t banner = out.find("BANNER");
    const size_t line = out.find("[nested]\x1b[0m step 0");
    ASSERT_NE(banner, std::string::npos) << visible(out);
    ASSERT_NE(line, std::string::npos) << visible(out);
    EXPECT_LT(banner, line) << visible(out);
}

// ---- Guards ----

uint8_t guard_state;
constexpr TestShellOption kRates[] = {{"1", 0}, {"5.5", 4}, {"MCS7_SG", 0x307}, {nullptr, 0}};

void number(PipeSide*, VexaString* args, void*) {
    uint8_t value = 0;
    if (test_shell_generic_guard(guard_state, args, 0, 1, 127, &value)) printf("-> %d", value);
}

void option(PipeSide*, VexaString* args, void*) {
    uint16_t value = 0;
    if (test_shell_option_guard(args, kRates, &value)) printf("-> 0x%X", value);
}

TEST(TestShellGuards, PrintTheirTextsAndPassOnlyGoodArguments) {
    cli_test::boot_once();
    CliRegistry* registry = nullptr;
    run([&] {
        registry = cli_registry_alloc();
        cli_registry_add_command(registry, "number", CliCommandFlagDefault, number, nullptr);
        cli_registry_add_command(registry, "option", CliCommandFlagDefault, option, nullptr);
    });
    const std::string kNumeric = "\x1b[31mexpected numeric argument\r\n\x1b[0m";
    const std::string kBounds = "\x1b[31margument out of bounds; expected >= 1, <= 127\r\n\x1b[0m";
    const std::string kList = "available variants:\r\n  1  5.5  MCS7_SG\r\n";
    struct Case {
        uint8_t state;
        std::string line;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, "number 127", "-> 127"},
        {0, "number 7 9", "-> 7"},
        {0, "number 12x", "-> 12"},
        {0, "number 0", kBounds},
        {0, "number 128", kBounds},
        {0, "number -1", kBounds},
        {0, "number 300", kBounds},
        {0, "number x", kNumeric},
        {0, "number", kNumeric},
        {2, "number 5", "\x1b[31minvalid state 2; expected to be in state 0\r\n\x1b[0m"},
        {0, "option MCS7_SG", "-> 0x307"},
        {0, "option 5.5 x", "-> 0x4"},
        {0, "option mcs7_sg", "\x1b[31munrecognized variant\r\n\x1b[0m" + kList},
        {0, "option", "\x1b[31mexpected string argument\r\n\x1b[0m" + kList},
    };
    Session session(registry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        guard_state = c.state;
        session.screen();
        const std::string out = session.type(c.line + "\r", 100);
        EXPECT_TRUE(contains(out, c.expected)) << visible(out);
        if (c.expected.rfind("->", 0) != 0) {
            EXPECT_FALSE(contains(out, "->")) << visible(out);
        }
    }
}

// ---- Device configurations ----

TEST(TestShellRadio, EachCommandsConfigurationDiffersFromItsBaseAsItsTableSays) {
    struct Case {
        TestShellRadio radio;
        uint16_t oper_mode, coex_mode;
        sl_wifi_region_code_t region;
        uint32_t feature, tcp_ip, ext_custom, bt, ext_tcp_ip, ble, config;
    };
    const Case cases[] = {
        {TestShellRadioBlePerTest, 0, 13, SL_WIFI_REGION_US, 0xB0, 0x80000000, 0xA0480000, 0xC0000000,
         0x80000000, 0xE81E1A50, 0x00000001},
        {TestShellRadioBleTest, 0, 12, SL_WIFI_REGION_US, 0xB0, 0x80000004, 0xA0480000, 0xC0000000,
         0x80000000, 0xE81E1A50, 0x00000001},
        {TestShellRadioBleIbeacon, 0, 13, SL_WIFI_REGION_US, 0xB0, 0x80000004, 0xA0480000, 0xC0000000,
         0x80000000, 0xE81E1A50, 0x04000001},
        {TestShellRadioBleUsartEcho, 0, 13, SL_WIFI_REGION_US, 0xB0, 0x80000004, 0xA0480000, 0xC0000000,
         0x80000000, 0xE81E1A50, 0x00000001},
        {TestShellRadioWifiCalibration, 8, 0, SL_WIFI_REGION_WORLD_DOMAIN, 0x06, 0x00000004, 0x28440000, 0,
         0x80000000, 0, 0},
        {TestShellRadioWifiRfTest, 8, 0, SL_WIFI_REGION_WORLD_DOMAIN, 0x81, 0x80000004, 0x20000000,
         0x40000000, 0x80000000, 0, 0x00000001},
        {TestShellRadioWifiClient, 0, 0, SL_WIFI_REGION_US, 0x81, 0x80020D0C, 0x28480000, 0, 0x8000A100, 0,
         0x04000001},
        {TestShellRadioWifiAp, 6, 0, SL_WIFI_REGION_US, 0x01, 0x00000010, 0x00080000, 0, 0, 0, 0},
        {TestShellRadioWifiApSta, 9, 0, SL_WIFI_REGION_US, 0x04, 0x80000814, 0x20480000, 0, 0x80000000, 0,
         0x00000001},
        {TestShellRadioWifiEnterprise, 2, 0, SL_WIFI_REGION_US, 0x05, 0x80000804, 0x28480000, 0, 0x0000A100,
         0, 0},
        {TestShellRadioWifiTransmitTest, 8, 0, SL_WIFI_REGION_WORLD_DOMAIN, 0x81, 0x80000004, 0x20000000,
         0x40000000, 0x80000000, 0, 0x00000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        const sl_wifi_device_configuration_t config = test_shell_radio_configuration(c.radio);
        const sl_si91x_boot_configuration_t& boot = config.boot_config;
        EXPECT_EQ(config.boot_option, 0x31);
        EXPECT_EQ(config.mac_address, nullptr);
        EXPECT_EQ(config.band, SL_WIFI_BAND_MODE_2_4GHZ);
        EXPECT_EQ(config.region_code, c.region);
        EXPECT_EQ(boot.oper_mode, c.oper_mode);
        EXPECT_EQ(boot.coex_mode, c.coex_mode);
        EXPECT_EQ(boot.feature_bit_map, c.feature);
        EXPECT_EQ(boot.tcp_ip_feature_bit_map, c.tcp_ip);
        EXPECT_EQ(boot.custom_feature_bit_map, 0x80000000u);
        EXPECT_EQ(boot.ext_custom_feature_bit_map, c.ext_custom);
        EXPECT_EQ(boot.bt_feature_bit_map, c.bt);
        EXPECT_EQ(boot.ext_tcp_ip_feature_bit_map, c.ext_tcp_ip);
        EXPECT_EQ(boot.ble_feature_bit_map, c.ble);
        EXPECT_EQ(boot.ble_ext_feature_bit_map, c.ble != 0 ? 0x00004A02u : 0u);
        EXPECT_EQ(boot.config_feature_bit_map, c.config);
        EXPECT_EQ(
            config.ta_pool.tx_ratio_in_buffer_pool + config.efuse_data_type + config.nwp_fw_image_number, 0);
    }
}

}  // namespace

namespace {

TEST(TestShellRadio, TheVersionAndAddressLinesReadTheNwp) {
    nwp_test::boot();
    vexa_nwp::set_ble_address({0x66, 0x55, 0x44, 0x33, 0x22, 0x1A});
    char text[18] = "untouched";
    uint8_t address[6] = {};
    EXPECT_EQ(
        static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED),
        static_cast<int32_t>(nwp_test::call([&] { return test_shell_read_local_address(address, text); })));
    EXPECT_STREQ(text, "untouched");
    nwp_test::init(test_shell_radio_configuration(TestShellRadioBlePerTest));
    ASSERT_EQ(SL_STATUS_OK, nwp_test::call([&] { return test_shell_read_local_address(address, text); }));
    EXPECT_STREQ(text, "1A:22:33:44:55:66");

    const sl_wifi_firmware_version_t version{0x17, 0x01, 2, 10, 3, 0, 1, 0x0112};
    std::string line;
    nwp_test::call([&] {
        VexaString* msg = vexa_string_alloc();
        test_shell_format_firmware_version(msg, &version);
        line = cli_test::host_text(msg);
        vexa_string_free(msg);
        return SL_STATUS_OK;
    });
    EXPECT_EQ(line, "Firmware version is: 171.2.10.3.0.1.274");
}

}  // namespace
