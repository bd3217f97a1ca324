#include "cli_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli_test_session.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "crash_cli.h"
#include "death_test.h"
#include "vexa_hal_info.h"
#include "vexa_sim.h"

// A boot record of variant 0a; the flash behind it is not what these tests are about.
extern "C" void vexa_hal_info_read_mbr(VexaHalInfo917Mbr* mbr) {
    memset(mbr, 0, sizeof *mbr);
    mbr->bytes[404] = 0x0A;
}

namespace {

using cli_test::run;
using cli_test::Session;
using cli_test::visible;

class CliCommands : public ::testing::Test {
protected:
    void SetUp() override {
        cli_test::boot_once();
        run([&] {
            registry_ = cli_registry_alloc();
            cli_registry_add_command_ex(registry_, "top", CliCommandFlagDefault, cli_command_top, nullptr,
                                        2048);
            cli_registry_add_command_ex(registry_, "log", CliCommandFlagDefault, cli_command_log, nullptr,
                                        2048);
            cli_registry_add_command_ex(registry_, "echo", CliCommandFlagDefault, cli_command_echo, nullptr,
                                        2048);
            cli_registry_add_command_ex(registry_, "uptime", CliCommandFlagDefault, cli_command_uptime,
                                        nullptr, 2048);
            cli_registry_add_command_ex(registry_, "free", CliCommandFlagDefault, cli_command_free, nullptr,
                                        2048);
            cli_registry_add_command_ex(registry_, "free_blocks", CliCommandFlagDefault,
                                        cli_command_free_blocks, nullptr, 2048);
            cli_registry_add_command_ex(registry_, "crash", CliCommandFlagDefault, crash_cli_command, nullptr,
                                        2048);
        });
    }

    CliRegistry* registry_ = nullptr;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Lets the core run for ms while the terminal keeps reading, as a real one would.
std::string watch(Session& session, uint32_t ms) {
    std::string out;
    for (uint32_t t = 0; t < ms; t += 50) {
        vexa_sim::run_for(50);
        out += session.screen();
    }
    return out;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

TEST_F(CliCommands, EchoPrintsItsArgumentsOrAnEmptyLine) {
    Session session(registry_);
    session.screen();
    std::string out = session.type("echo hello world\r");
    EXPECT_TRUE(contains(out, "hello world\r\n")) << visible(out);
    out = session.type("echo\r");
    EXPECT_TRUE(contains(out, "\r\n\r\n")) << visible(out);
}

TEST_F(CliCommands, UptimeShowsDaysHoursMinutesSecondsAsTwoDigits) {
    Session session(registry_);
    // 1 day, 1 hour, 1 minute and 1 second.
    vexa_sim::run_for(90061ULL * 1000);
    session.screen();
    const std::string out = session.type("uptime\r");
    EXPECT_TRUE(contains(out, "Uptime: 01d 01h 01m 01s")) << visible(out);
}

TEST_F(CliCommands, FreeReportsHeapAndPool) {
    Session session(registry_);
    session.screen();
    const std::string out = session.type("free\r");
    for (const char* line : {"Free heap size: ", "Total heap size: ", "Minimum heap size: ",
                             "Maximum heap block: ", "Pool free: ", "Maximum pool block: "})
        EXPECT_TRUE(contains(out, line)) << line << " in " << visible(out);
    const std::string blocks = session.type("free_blocks\r");
    EXPECT_TRUE(contains(blocks, "A ")) << "a free block";
    EXPECT_TRUE(contains(blocks, " S ")) << visible(blocks);
}

TEST_F(CliCommands, DeviceInfoIsRegisteredAndPrintsEachPairPaddedToThirtyColumns) {
    CliRegistry* registry = nullptr;
    run([&] {
        registry = cli_registry_alloc();
        cli_commands_init(registry);
        // The network processor never comes up here, as on a board whose radio failed to start.
        vexa_record_create("wifi", registry);
    });
    Session session(registry);
    session.screen();
    // Two statements: the operands of + may be evaluated in either order, and the watch must come after.
    std::string out = session.type("device_info\r", 2000);
    out += watch(session, 500);
    // Every pair on a line of its own, its key padded to 30 columns; the prompt follows the last one.
    size_t pair_lines = 0;
    for (size_t start = 0, end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = out.substr(start, end - start);
        if (line.size() >= 32 && line.compare(30, 2, ": ") == 0) pair_lines++;
    }
    EXPECT_EQ(pair_lines, 26u) << visible(out);
    EXPECT_TRUE(contains(out, "sl_firmware_api_major         : 0\r\n")) << visible(out);
    EXPECT_TRUE(contains(out, "sl_wifi_mac                   : unknown\r\n")) << visible(out);
    EXPECT_TRUE(contains(out, "sl_m4_debug                   : true\r\n")) << visible(out);
    EXPECT_TRUE(contains(out, "sl_mbr_variant                : 0a\r\n")) << visible(out);
}

TEST_F(CliCommands, TopWithZeroPrintsOnePlainSnapshot) {
    Session session(registry_);
    session.screen();
    const std::string out = session.type("top 0\r", 200);
    EXPECT_TRUE(contains(out, "Threads: ")) << visible(out);
    EXPECT_TRUE(contains(out, "AppID")) << visible(out);
    EXPECT_TRUE(contains(out, "CliShell")) << visible(out);
    EXPECT_FALSE(contains(out, "\x1b[1;1H")) << visible(out);
    EXPECT_TRUE(contains(out, ">: ")) << "the prompt is back: " << visible(out);
}

TEST_F(CliCommands, TopRedrawsInPlaceUntilCtrlCWhichItSeesWithinASlice) {
    Session session(registry_);
    session.screen();
    session.send("top 500\r");
    std::string out = watch(session, 1200);
    EXPECT_EQ(count(out, "\x1b[1;1H"), 3u) << visible(out);
    session.send("\x03");
    vexa_sim::run_for(150);
    out = session.screen();
    EXPECT_TRUE(contains(out, ">: ")) << visible(out);
    vexa_sim::run_for(1000);
    EXPECT_FALSE(contains(session.screen(), "Threads: "));
}

TEST_F(CliCommands, TopWithoutANumberRedrawsEverySecond) {
    Session session(registry_);
    session.screen();
    session.send("top abc\r");
    const std::string out = watch(session, 2500);
    session.send("\x03");
    vexa_sim::run_for(200);
    EXPECT_EQ(count(out, "\x1b[1;1H"), 3u) << visible(out);
}

TEST_F(CliCommands, LogWithALevelStreamsThenRestoresTheLevel) {
    VexaLogLevel before = 0;
    run([&] { before = vexa_log_get_level(); });
    Session session(registry_);
    session.screen();
    session.send("log debug\r");
    vexa_sim::run_for(100);
    run([] { vexa_log_print_format(VexaLogLevelDebug, "Test", "streamed line"); });
    vexa_sim::run_for(100);
    std::string out = session.screen();
    EXPECT_TRUE(contains(out, "Current log level: debug")) << visible(out);
    EXPECT_TRUE(contains(out, "streamed line")) << visible(out);
    session.send("\x03");
    vexa_sim::run_for(200);
    VexaLogLevel after = 0;
    run([&] { after = vexa_log_get_level(); });
    EXPECT_EQ(after, before);
    run([] { vexa_log_print_format(VexaLogLevelError, "Test", "after stop"); });
    vexa_sim::run_for(100);
    EXPECT_FALSE(contains(session.screen(), "after stop"));
}

TEST_F(CliCommands, LogWithAnUnknownLevelPrintsTheUsageAndDoesNotStream) {
    Session session(registry_);
    session.screen();
    const std::string out = session.type("log ?\r");
    EXPECT_EQ(count(out, " \u2014 "), 7u) << visible(out);
    EXPECT_FALSE(contains(out, "Press CTRL+C")) << visible(out);
    EXPECT_TRUE(contains(out, ">: ")) << visible(out);
}

// A session that reads nothing must not hold up the threads that log: the handler drops what does not
// fit and the command says how much it dropped.
TEST_F(CliCommands, LogIntoAStalledSessionNeverBlocksTheLoggingThreads) {
    Session session(registry_);
    session.screen();
    session.send("log\r");
    vexa_sim::run_for(100);
    uint32_t spent = 0;
    run([&] {
        const uint32_t start = vexa_get_tick();
        for (int i = 0; i < 200; i++)
            vexa_log_print_format(VexaLogLevelError, "Test", "a line long enough to fill the pipe quickly %d",
                                  i);
        spent = vexa_get_tick() - start;
    });
    EXPECT_LT(spent, 10u);
    session.screen();
    session.send("\x03");
    vexa_sim::run_for(200);
    const std::string out = session.screen();
    EXPECT_TRUE(contains(out, "bytes of log dropped")) << visible(out);
}

TEST_F(CliCommands, MotdGreetsAndNamesTheVersion) {
    std::string text;
    run([&] {
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        cli_main_motd(nullptr);
        fflush(stdout);
        vexa_thread_set_stdout_callback(nullptr, nullptr);
        vexa_thread_set_stdin_callback(nullptr, nullptr);
        char buffer[1024];
        const size_t n = pipe_receive(pipe.alices_side, buffer, pipe_bytes_available(pipe.alices_side));
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
        VexaSimHostScope host;
        text.assign(buffer, n);
    });
    EXPECT_TRUE(contains(text, "Welcome to VAXO Rim \x1b[93m917\x1b[97m Command Line Interface!\r\n"))
        << visible(text);
    EXPECT_TRUE(contains(text, "Run `help` or `?` to list available commands\r\n"));
    EXPECT_TRUE(contains(text, "Firmware version: ")) << visible(text);
}

TEST_F(CliCommands, StartHookPublishesAFilledRegistry) {
    CliRegistry* published = nullptr;
    run([&] {
        cli_on_system_start();
        published = static_cast<CliRegistry*>(vexa_record_open("cli"));
        vexa_record_close("cli");
    });
    EXPECT_NE(published, nullptr);
}

TEST_F(CliCommands, CrashEndsInTheCrashReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            core_test::LogCapture::instance().echo(true);
            Session session(registry_);
            session.screen();
            session.send("crash\r");
            vexa_sim::run_for(500);
        },
        vexa_test::halted(), "Crash CLI command invoked");
}

}  // namespace
