// The shell over the host link on the booted board: the link service, its watchdog and the shell
// service as the boot tables start them, the global registry filled from the compiled-in command table
// by its start hook, and the host library's shell session at the far end of USART0, in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "applications.h"
#include "cli_commands.h"
#include "cli_intercom.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/state.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "death_test.h"
#include "intercom.h"
#include "intercom_frame.h"
#include "intercom_host_cli.h"
#include "intercom_host_frame.h"
#include "intercom_test_board.h"
#include "intercom_watchdog.h"
#include "primitive_test_support.h"
#include "task.h"
#include "vexa_hal_serial_control.h"
#include "vexa_sim.h"
#include "vexa_sim_core.h"

namespace {

using core_test::LogCapture;
using vexa_host::ChannelId;
using vexa_host::LinkStatus;

constexpr const char* kPrompt = "917>: ";

bool logged(const char* text) {
    return LogCapture::instance().text().find(text) != std::string::npos;
}

std::string visible(const std::string& text) {
    return core_test::escaped(text);
}

// Whether a task of that name exists now.
bool task_exists(const char* name) {
    bool found = false;
    vexa_sim::run_task([&] {
        TaskStatus_t status[32];
        const UBaseType_t count = uxTaskGetSystemState(status, 32, nullptr);
        for (UBaseType_t i = 0; i < count; i++) found |= strcmp(status[i].pcTaskName, name) == 0;
    });
    return found;
}

class CliOverTheLink : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        intercom_test::boot_board();
        ASSERT_TRUE(vexa_sim::run_task([this] {
            // As main sets it.
            vexa_log_set_level(VexaLogLevelDebug);
            vexa_hal_serial_control_init();
            intercom_test::start_service("CliIntercomSrv", 2048, cli_intercom_srv);
            intercom_test::start_link_services(record_status, this);
            intercom_test::start_hook(cli_on_system_start, 576);
            // As "Init" does once the board is up: it reaps the threads that end (the commands').
            core_test::start_reaper();
        }));
        host_.attach(vexa_sim::now_ms());
        ASSERT_TRUE(run_until(
            [this] { return device_status_ == IntercomStatusOk && host_.link.peer_ready(ChannelId::Cli); },
            3000));
    }

    static void record_status(const void* value, void* context) {
        auto* self = static_cast<CliOverTheLink*>(context);
        self->device_status_ = *static_cast<const IntercomStatus*>(value);
        if (intercom_status_is_terminal(self->device_status_)) {
            self->link_failed_ = true;
        }
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host_, ms); }

    // Runs until the screen holds text; the screen is kept.
    bool shows(const std::string& text, uint32_t timeout_ms = 2000) {
        return run_until([&] { return screen_.find(text) != std::string::npos; }, timeout_ms);
    }

    // Opens a session and waits for its prompt; the screen starts empty after it.
    void open_session() {
        session_.spawn();
        ASSERT_TRUE(shows(kPrompt)) << visible(screen_);
        screen_.clear();
    }

    // Types a line and waits for the prompt that follows its output; returns what came.
    std::string type_line(const std::string& line, uint32_t timeout_ms = 2000) {
        screen_.clear();
        session_.send_keys(line + "\r");
        EXPECT_TRUE(run_until(
            [&] {
                const size_t echoed = screen_.find("\r\n");
                return echoed != std::string::npos && screen_.find(kPrompt, echoed) != std::string::npos;
            },
            timeout_ms))
            << visible(screen_);
        std::string out = screen_;
        screen_.clear();
        return out;
    }

    // At the halt, writes what reached the host's screen to stderr as "HOST SAW: <text>".
    void report_screen_at_halt() {
        vexa_sim_on_halt(
            [](void* context) {
                auto* self = static_cast<CliOverTheLink*>(context);
                self->host_.service(vexa_sim::now_ms());
                const std::string line = "HOST SAW: " + visible(self->screen_) + "\n";
                fputs(line.c_str(), stderr);
            },
            this);
    }

    intercom_test::Host host_;
    std::string screen_;
    int disconnects_ = 0;
    vexa_host::CliSession session_{host_.link, [this](std::string_view text) { screen_.append(text); },
                                   [this] { disconnects_++; }};
    IntercomStatus device_status_ = IntercomStatusUnknown;
    bool link_failed_ = false;
};

TEST_F(CliOverTheLink, SpawnBringsTheGreetingAndThePrompt) {
    session_.spawn();
    ASSERT_TRUE(shows(kPrompt)) << visible(screen_);
    EXPECT_NE(screen_.find("\x1b[97mWelcome to VAXO Rim \x1b[93m917\x1b[97m Command Line Interface!\r\n"),
              std::string::npos)
        << visible(screen_);
    EXPECT_NE(screen_.find("Firmware version: "), std::string::npos) << visible(screen_);
    EXPECT_LT(screen_.find("Firmware version: "), screen_.find(kPrompt));
    // Every message the device sent was a well-formed Data message of at most 63 bytes.
    EXPECT_EQ(session_.malformed(), 0u);
    EXPECT_EQ(host_.link.counters().frames_dropped, 0u);
}

TEST_F(CliOverTheLink, EchoAnswers) {
    open_session();
    const std::string out = type_line("echo hello");
    EXPECT_NE(out.find("echo hello\r\nhello\r\n"), std::string::npos) << visible(out);
}

// The grid lists what the start hook registered from the command table, and the shell's own commands.
TEST_F(CliOverTheLink, TabShowsTheCompletionGridOfEveryCommand) {
    open_session();
    session_.send_keys("\t");
    run_for(200);
    std::vector<std::string> names{"help", "exit"};
    for (size_t i = 0; i < TAMBLE_CLI_COMMANDS_COUNT; i++) names.emplace_back(TAMBLE_CLI_COMMANDS[i].name);
    for (const std::string& name : names) {
        EXPECT_NE(screen_.find(name + "  "), std::string::npos) << name << " in\n" << visible(screen_);
    }
    // A prefix narrows the grid to its matches.
    session_.send_keys("\x03");
    run_for(100);
    screen_.clear();
    session_.send_keys("e\t");
    run_for(200);
    EXPECT_NE(screen_.find("echo  "), std::string::npos) << visible(screen_);
    EXPECT_NE(screen_.find("exit  "), std::string::npos) << visible(screen_);
    EXPECT_EQ(screen_.find("uptime"), std::string::npos) << visible(screen_);
}

TEST_F(CliOverTheLink, CtrlCStopsTop) {
    open_session();
    session_.send_keys("top 200\r");
    ASSERT_TRUE(shows("Threads: ")) << visible(screen_);
    ASSERT_TRUE(shows("CliIntercomTx")) << visible(screen_);
    session_.send_keys("\x03");
    // Seen within one slice of its sleep.
    ASSERT_TRUE(shows(kPrompt, 150)) << visible(screen_);
    screen_.clear();
    run_for(600);
    EXPECT_EQ(screen_.find("Threads: "), std::string::npos) << visible(screen_);
    EXPECT_NE(type_line("echo after").find("after\r\n"), std::string::npos);
}

TEST_F(CliOverTheLink, ExitBringsADisconnectAndASecondSpawnAFreshSession) {
    open_session();
    // The list takes the link a while to carry; the shell ends right after it.
    session_.send_keys("help\rexit\r");
    ASSERT_TRUE(run_until([this] { return disconnects_ == 1; }, 2000)) << visible(screen_);
    EXPECT_FALSE(session_.open());
    // What the shell wrote last went out before the Disconnect.
    EXPECT_NE(screen_.find("Available commands:"), std::string::npos) << visible(screen_);
    const std::string last = std::string(kPrompt) + "exit\r\n";
    EXPECT_EQ(screen_.rfind(last), screen_.size() - last.size()) << visible(screen_);
    screen_.clear();

    session_.spawn();
    ASSERT_TRUE(shows(kPrompt)) << visible(screen_);
    EXPECT_NE(screen_.find("Command Line Interface!"), std::string::npos);
    screen_.clear();
    EXPECT_NE(type_line("echo again").find("again\r\n"), std::string::npos);
    EXPECT_EQ(disconnects_, 1);
    EXPECT_FALSE(link_failed_);
}

// A host that ends its session and starts the next at once, typing straight away: the messages reach
// the device while the old session still sends its last output, and the line belongs to the new session.
TEST_F(CliOverTheLink, DisconnectSpawnAndALineBackToBackKeepTheLine) {
    open_session();
    session_.send_keys("help\r");
    ASSERT_TRUE(shows("Available commands:")) << visible(screen_);
    session_.disconnect();
    session_.spawn();
    session_.send_keys("echo kept\r");
    ASSERT_TRUE(shows("kept\r\n")) << visible(screen_);
    const size_t greeting = screen_.rfind("Command Line Interface!");
    ASSERT_NE(greeting, std::string::npos) << visible(screen_);
    EXPECT_LT(greeting, screen_.find("kept\r\n")) << visible(screen_);
    EXPECT_FALSE(link_failed_);
}

// Nobody reads keystrokes before a session: 10 KB sent at once overflow the 4 KB the service keeps. The
// receive thread drops the rest instead of waiting, so the watchdog never sees it stuck and the link
// stays up; the session then starts with what was kept.
TEST_F(CliOverTheLink, TenKilobytesOfKeystrokesAtOnceDoNotStopTheLink) {
    session_.send_keys(std::string(10 * 1024, 'x'));
    ASSERT_TRUE(run_until([this] { return host_.link.pending_bytes() == 0; }, 3000));
    run_for(1500);
    EXPECT_TRUE(logged("Receive buffer full")) << LogCapture::instance().text();
    EXPECT_FALSE(logged("Unrecoverable error")) << LogCapture::instance().text();
    EXPECT_FALSE(link_failed_);
    EXPECT_EQ(host_.link.status(), LinkStatus::Ok);

    session_.spawn();
    ASSERT_TRUE(shows(kPrompt, 3000)) << visible(screen_);
    session_.send_keys("\r");
    run_for(500);
    EXPECT_NE(type_line("echo alive").find("alive\r\n"), std::string::npos);
    EXPECT_FALSE(link_failed_);
}

// The host stops taking the device's bytes while `log` streams: the session's pipe fills, and the
// threads that log go on at full speed; the command says what it dropped when it ends.
TEST_F(CliOverTheLink, LogWithAStalledSessionDoesNotBlockOtherThreads) {
    open_session();
    session_.send_keys("log\r");
    ASSERT_TRUE(shows("Press CTRL+C to stop...\r\n")) << visible(screen_);

    // Held for less than the link's 1000 ms per frame, so the link itself survives the stall.
    host_.transport.set_ready(false);
    uint32_t spent_ms = 0;
    bool done = false;
    vexa_sim::spawn("logger", [&] {
        const uint32_t start = vexa_get_tick();
        for (int i = 0; i < 200; i++) {
            vexa_log_print_format(VexaLogLevelInfo, "Logger", "a line long enough to fill the session %d", i);
        }
        spent_ms = (vexa_get_tick() - start) * 1000 / vexa_kernel_get_tick_frequency();
        done = true;
    });
    ASSERT_TRUE(run_until([&] { return done; }, 400));
    EXPECT_LT(spent_ms, 50u);
    run_for(100);
    host_.transport.set_ready(true);

    ASSERT_TRUE(shows("a line long enough to fill the session")) << visible(screen_);
    session_.send_keys("\x03");
    ASSERT_TRUE(shows("bytes of log dropped", 3000)) << visible(screen_);
    ASSERT_TRUE(shows(kPrompt)) << visible(screen_);
    EXPECT_FALSE(link_failed_);
}

// The session's transmit thread "CliIntercomTx" is freed while `top` is still printing the rows of its
// first refresh, one of them for that thread: what top prints is its own copy (the sanitizer build
// would catch a read of the freed thread).
TEST_F(CliOverTheLink, DisconnectWhileTopPrintsEndsTheSessionCleanly) {
    // Rows enough that the session's own come only after more output than the pipe and the last flush
    // hold.
    ASSERT_TRUE(vexa_sim::run_task([] {
        for (int i = 0; i < 24; i++) {
            VexaThread* idler = vexa_thread_alloc_ex(
                "Idler", 512,
                [](void*) -> int32_t {
                    vTaskSuspend(nullptr);
                    return 0;
                },
                nullptr);
            vexa_thread_start(idler);
        }
    }));
    open_session();
    session_.send_keys("top 100000\r");
    run_for(3);
    session_.disconnect();
    ASSERT_TRUE(run_until([this] { return disconnects_ == 1; }, 1000)) << visible(screen_);
    run_for(200);
    screen_.clear();
    open_session();
    EXPECT_NE(type_line("echo again").find("again\r\n"), std::string::npos);
    EXPECT_FALSE(link_failed_);
}

// A corrupt frame from the host ends the link while `top` keeps the session busy: the session ends at
// once, without waiting to send what can no longer go out, and no Disconnect reaches the host.
TEST_F(CliOverTheLink, LinkFailureEndsTheSessionAtOnceWithoutDisconnect) {
    open_session();
    session_.send_keys("top 50\r");
    ASSERT_TRUE(shows("Threads: ")) << visible(screen_);
    vexa_host::FrameBytes frame;
    vexa_host::encode_frame(frame, IntercomChannelIdCli, std::vector<uint8_t>{0x81, 'x'});
    frame[4] ^= 1;
    host_.transport.write(frame);
    ASSERT_TRUE(run_until([this] { return link_failed_; }, 100));
    const uint64_t failed_ms = vexa_sim::now_ms();
    while ((task_exists("CliShell") || task_exists("CliIntercomTx")) &&
           vexa_sim::now_ms() - failed_ms < 3000) {
        run_for(10);
    }
    EXPECT_LE(vexa_sim::now_ms() - failed_ms, 200u);
    EXPECT_TRUE(logged("Intercom lost sync, signaling death"));
    run_for(500);
    EXPECT_EQ(disconnects_, 0);
    EXPECT_TRUE(session_.open()) << "the host was not told";
}

TEST_F(CliOverTheLink, CrashEndsInTheCrashReport) {
    EXPECT_EXIT(
        {
            LogCapture::instance().echo(true);
            open_session();
            report_screen_at_halt();
            session_.send_keys("crash\r");
            run_for(1000);
        },
        vexa_test::halted(), "Crash CLI command invoked(.|\n)*HOST SAW: crash\\\\r\\\\nNo regrets\\.");
}

}  // namespace
