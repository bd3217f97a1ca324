// The shell: running commands in their threads or its own, the built-ins, Ctrl+C, exclusive and
// parallel-safe commands, notifications and the end of a session, all through pipes in virtual time.

#include "cli_shell.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "FreeRTOS.h"
#include "cli_args.h"
#include "cli_test_session.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/semaphore.h"
#include "task.h"

namespace {

using cli_test::Session;
using cli_test::visible;

// What the commands saw; written in firmware, read by the test thread.
struct Seen {
    char thread[32];
    char args[64];
    size_t bytes_waiting_at_stop;
    int running;
    int most_running;
};
Seen seen;

VexaSemaphore* go_on;  // held commands wait for a count of it

void record_thread() {
    strncpy(seen.thread, pcTaskGetName(NULL), sizeof(seen.thread) - 1);
}

void show_command(PipeSide*, VexaString* args, void*) {
    record_thread();
    strncpy(seen.args, vexa_string_get_cstr(args), sizeof(seen.args) - 1);
    printf("[%s]", vexa_string_get_cstr(args));
}

void own_help_command(PipeSide*, VexaString*, void*) {
    printf("own help");
}

// Runs until Ctrl+C or a broken pipe, like the system's looping commands.
void loop_command(PipeSide* pipe, VexaString*, void*) {
    record_thread();
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        vexa_delay_ms(10);
    }
    seen.bytes_waiting_at_stop = pipe_bytes_available(pipe);
    printf("stopped");
}

void hold_command(PipeSide*, VexaString*, void*) {
    seen.running++;
    if (seen.running > seen.most_running) seen.most_running = seen.running;
    printf("start");
    fflush(stdout);
    vexa_semaphore_acquire(go_on, VexaWaitForever);
    seen.running--;
    printf("end");
}

void usage_command(PipeSide*, VexaString*, void*) {
    cli_print_usage("log", "[level]", "x");
}

void quiet_command(PipeSide*, VexaString*, void*) {
    printf("to the log\n");
}

std::string logged() {
    return core_test::LogCapture::instance().text();
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli_test::boot_once();
        memset(&seen, 0, sizeof(seen));
        cli_test::run([&] {
            go_on = vexa_semaphore_alloc(2, 0);
            registry_ = cli_registry_alloc();
            cli_registry_add_command(registry_, "show", CliCommandFlagDefault, show_command, nullptr);
            cli_registry_add_command(registry_, "show_here", CliCommandFlagUseShellThread, show_command,
                                     nullptr);
            cli_registry_add_command_ex(registry_, "loop", CliCommandFlagDefault, loop_command, nullptr,
                                        2048);
            cli_registry_add_command(registry_, "loop_here", CliCommandFlagUseShellThread, loop_command,
                                     nullptr);
            cli_registry_add_command(registry_, "hold", CliCommandFlagExclusive, hold_command, nullptr);
            cli_registry_add_command(registry_, "both", CliCommandFlagParallelSafe, hold_command, nullptr);
            cli_registry_add_command(registry_, "usage", CliCommandFlagDefault, usage_command, nullptr);
            cli_registry_add_command(registry_, "quiet", CliCommandFlagDontAttachStdio, quiet_command,
                                     nullptr);
        });
    }
    void TearDown() override {
        cli_test::run([&] {
            cli_registry_free(registry_);
            vexa_semaphore_free(go_on);
        });
    }

    std::unique_ptr<Session> open(CliRegistry* registry = nullptr, const char* prompt = "917") {
        auto session = std::make_unique<Session>(registry ? registry : registry_, prompt);
        session->screen();
        return session;
    }

    void release_held() {
        cli_test::run([] { vexa_semaphore_release(go_on); });
        vexa_sim::run_for(cli_test::kSettleMs);
    }

    CliRegistry* registry_ = nullptr;
};

TEST_F(ShellTest, GreetsThenPromptsOnANewLine) {
    Session session(registry_);
    EXPECT_EQ(visible(session.screen()), visible("MOTD\r\n917>: "));
    Session unnamed(registry_, nullptr);
    EXPECT_EQ(visible(unnamed.screen()), visible("MOTD\r\n>: "));
}

TEST_F(ShellTest, LogsItsStartAndStopAtDebugLevel) {
    cli_test::run([] { vexa_log_set_level(VexaLogLevelDebug); });
    {
        Session session(registry_);
        EXPECT_NE(logged().find("[D][CliShell] \x1b[0mStarted\r\n"), std::string::npos);
    }
    EXPECT_NE(logged().find("[D][CliShell] \x1b[0mStopped\r\n"), std::string::npos);
}

TEST_F(ShellTest, CommandRunsInAThreadNamedAfterItWithTheTextAfterTheFirstSpace) {
    auto session = open();
    EXPECT_EQ(visible(session->type("  show  me \r")), visible("  show  me \r\n[ me]\r\n917>: "));
    EXPECT_STREQ(seen.thread, "show");
    EXPECT_STREQ(seen.args, " me");
    EXPECT_EQ(visible(session->type("show\r")), visible("show\r\n[]\r\n917>: "));
}

TEST_F(ShellTest, ShellThreadCommandRunsInsideTheShell) {
    auto session = open();
    EXPECT_EQ(visible(session->type("show_here x\r")), visible("show_here x\r\n[x]\r\n917>: "));
    EXPECT_STREQ(seen.thread, "CliShell");
}

TEST_F(ShellTest, HelpListsBothRegistriesInThreeColumns) {
    CliRegistry* small = nullptr;
    cli_test::run([&] {
        small = cli_registry_alloc();
        cli_registry_add_command(small, "alpha", CliCommandFlagDefault, show_command, nullptr);
        cli_registry_add_command(small, "beta", CliCommandFlagDefault, show_command, nullptr);
    });
    {
        auto session = open(small);
        const std::string listing =
            "Available commands:\r\n\x1b[32m"
            "alpha                         beta                          ?                             \r\n"
            "exit                          help                          \x1b[0m\r\n"
            "Each command's arguments and output are described in the device's user manual.";
        EXPECT_EQ(visible(session->type("help me\r")), visible("help me\r\n" + listing + "\r\n917>: "));
        EXPECT_EQ(visible(session->type("?\r")), visible("?\r\n" + listing + "\r\n917>: "));
    }
    cli_test::run([&] { cli_registry_free(small); });
}

TEST_F(ShellTest, CallersCommandTakesPrecedenceOverTheBuiltIn) {
    cli_test::run([&] {
        cli_registry_add_command(registry_, "help", CliCommandFlagDefault, own_help_command, nullptr);
    });
    auto session = open();
    EXPECT_EQ(visible(session->type("help\r")), visible("help\r\nown help\r\n917>: "));
}

TEST_F(ShellTest, ExitEndsTheShellWithoutAnotherPrompt) {
    auto session = open();
    EXPECT_EQ(visible(session->type("exit\r")), visible("exit\r\n"));
    EXPECT_TRUE(session->ended());
}

TEST_F(ShellTest, CtrlCStopsALoopingCommandInEitherThread) {
    for (const char* command : {"loop", "loop_here"}) {
        SCOPED_TRACE(command);
        auto session = open();
        EXPECT_EQ(visible(session->type(std::string(command) + "\r")),
                  visible(std::string(command) + "\r\n"));
        // Keys reach the command, not the line editor: other bytes are dropped, Ctrl+C stops it.
        EXPECT_EQ(session->type("ab"), "");
        EXPECT_EQ(visible(session->type("\x03")), visible("stopped\r\n917>: "));
        EXPECT_EQ(visible(session->type("x")), "x");
    }
}

TEST_F(ShellTest, UsageErrorNamesTheCommandAndTheOption) {
    auto session = open();
    EXPECT_EQ(visible(session->type("usage\r")),
              visible("usage\r\nlog: illegal option -- x\r\nusage: log [level]\r\n917>: "));
}

TEST_F(ShellTest, CommandThatKeepsItsOwnStdioWritesToTheLog) {
    auto session = open();
    EXPECT_EQ(visible(session->type("quiet\r")), visible("quiet\r\n\r\n917>: "));
    EXPECT_NE(logged().find("to the log\n"), std::string::npos);
}

TEST_F(ShellTest, ExclusiveCommandRunsOnceAcrossShells) {
    auto first = open();
    auto second = open();
    EXPECT_EQ(visible(first->type("hold\r")), visible("hold\r\nstart"));

    const std::string refused =
        "hold\r\n\x1b[31mcommand `hold` can only be run once, try closing other instances of the CLI "
        "shell\x1b[0m\r\n917>: ";
    EXPECT_EQ(visible(second->type("hold\r")), visible(refused));
    // A refusal leaves the running instance's claim in place.
    EXPECT_EQ(visible(second->type("hold\r")), visible(refused));
    EXPECT_EQ(seen.most_running, 1);

    release_held();
    EXPECT_EQ(visible(first->screen()), visible("end\r\n917>: "));
    EXPECT_EQ(visible(second->type("hold\r")), visible("hold\r\nstart"));
    release_held();
    EXPECT_EQ(visible(second->screen()), visible("end\r\n917>: "));
}

TEST_F(ShellTest, ParallelSafeCommandRunsInSeveralShellsAtOnce) {
    auto first = open();
    auto second = open();
    EXPECT_EQ(visible(first->type("both\r")), visible("both\r\nstart"));
    EXPECT_EQ(visible(second->type("both\r")), visible("both\r\nstart"));
    EXPECT_EQ(seen.most_running, 2);
    release_held();
    release_held();
    EXPECT_EQ(visible(first->screen()), visible("end\r\n917>: "));
    EXPECT_EQ(visible(second->screen()), visible("end\r\n917>: "));
}

TEST_F(ShellTest, NotificationPrintsTaggedLinesAboveThePromptAndRedrawsTheLine) {
    auto session = open();
    session->type("ab\x1b[D");
    cli_test::run([&] {
        VexaString* message = vexa_string_alloc_set_str("one\r\ntwo");
        cli_shell_notification_print(session->shell(), message);
        vexa_string_free(message);
    });
    EXPECT_EQ(visible(session->screen()), visible("\x1b[1G\x1b[96m[917]\x1b[0m one\x1b[0m\x1b[0K\r\n"
                                                  "\x1b[96m[917]\x1b[0m two\x1b[0m\x1b[0K\r\n"
                                                  "\x1b[1G917>: ab\x1b[0K\x1b[8G"));
}

TEST_F(ShellTest, NotificationRedrawsAnOpenCompletionGrid) {
    auto session = open(nullptr, nullptr);
    session->type("sh\t");
    cli_test::run([&] {
        VexaString* message = vexa_string_alloc_set_str("hi");
        cli_shell_notification_print(session->shell(), message);
        vexa_string_free(message);
    });
    EXPECT_EQ(visible(session->screen()),
              visible("\x1b[1G\x1b[96m[notification]\x1b[0m hi\x1b[0m\x1b[0K\r\n"
                      "\x1b[1G>: sh\x1b[0K\x1b[6G"
                      "\n\r\x1b[7mshow                          \x1b[0mshow_here                     "
                      "\x1b[0J\x1b[1A\x1b[6G"));
}

TEST_F(ShellTest, InputSentBeforeTheHangUpIsStillHandled) {
    auto session = open();
    session->send_and_hang_up("show late\r");
    vexa_sim::run_for(1000);
    EXPECT_STREQ(seen.args, "late");
}

TEST_F(ShellTest, StopTestSeesABrokenPipeEvenWithBytesWaiting) {
    auto session = open();
    session->type("loop\r");
    session->send_and_hang_up("abc");
    vexa_sim::run_for(1000);
    EXPECT_EQ(seen.bytes_waiting_at_stop, 3u);
}

TEST_F(ShellTest, ShellOnABrokenPipeEndsSilentlyAndFreesItsSide) {
    static int greetings = 0;
    size_t heap_before = 0, heap_after = 0;
    cli_test::run([&] {
        heap_before = memmgr_get_free_heap();
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        pipe_free(pipe.alices_side);
        CliShell* shell =
            cli_shell_alloc([](void*) { greetings++; }, nullptr, pipe.bobs_side, registry_, nullptr);
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        cli_shell_join(shell);
        cli_shell_free(shell);
        heap_after = memmgr_get_free_heap();
    });
    EXPECT_EQ(greetings, 0);
    EXPECT_EQ(heap_after, heap_before);
}

}  // namespace
