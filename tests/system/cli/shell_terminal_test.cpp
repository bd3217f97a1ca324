// intercom-host shell on a pseudo-terminal, against the firmware executable held at power-on for it:
// the terminal is raw while the session runs and as it was however the session ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "firmware_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Generous: the machine may be loaded.
constexpr auto kPatience = std::chrono::seconds(30);

enum class Ending { Exit, EndOfInput, LocalEscape, StopSignal, FirmwareGone };

struct Case {
    const char* name;
    Ending ending;
    int status;  // of intercom-host
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class ShellTerminal : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::string folder = (std::filesystem::temp_directory_path() / "shell_terminal_XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        work_ = folder;
        socket_ = work_ + "/state/usart0.sock";
        ASSERT_NO_FATAL_FAILURE(
            vexa_test::spawn_firmware_waiting_for_host(FIRMWARE, work_, kPatience, &firmware_));
    }

    void TearDown() override {
        if (host_ > 0) {
            kill(host_, SIGKILL);
            waitpid(host_, nullptr, 0);
        }
        if (firmware_ > 0) {
            kill(firmware_, SIGKILL);
            waitpid(firmware_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        std::filesystem::remove_all(work_);
    }

    // The shell on a new pseudo-terminal in its usual (cooked) mode.
    void start_shell() {
        termios cooked{};
        cfmakeraw(&cooked);
        cooked.c_iflag |= ICRNL;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        host_ = forkpty(&master_, nullptr, &cooked, nullptr);
        ASSERT_GE(host_, 0);
        if (host_ == 0) {
            execl(INTERCOM_HOST, INTERCOM_HOST, "shell", "--unix", socket_.c_str(), "--sync-timeout", "30000",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    // Reads the terminal until text has appeared; false at the deadline or when the shell has gone.
    bool read_until(const std::string& text) {
        const auto deadline = Clock::now() + kPatience;
        while (screen_.find(text) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof(buffer));
            if (n <= 0) return false;
            screen_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // Keeps the terminal drained (the shell must not block on its output) until the shell ends.
    int wait_for_shell() {
        const auto deadline = Clock::now() + kPatience;
        int status = 0;
        while (waitpid(host_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) return -1;
            drain(10);
        }
        drain(0);
        host_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void drain(int wait_ms) {
        char buffer[4096];
        pollfd fd{master_, POLLIN, 0};
        while (poll(&fd, 1, wait_ms) > 0) {
            const ssize_t n = read(master_, buffer, sizeof(buffer));
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
            }
            screen_.append(buffer, static_cast<size_t>(n));
        }
    }

    bool terminal_raw() {
        termios now{};
        EXPECT_EQ(tcgetattr(master_, &now), 0);
        return (now.c_lflag & (ICANON | ECHO | ISIG)) == 0;
    }
    bool terminal_cooked() {
        termios now{};
        EXPECT_EQ(tcgetattr(master_, &now), 0);
        return (now.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG) && (now.c_oflag & OPOST) != 0;
    }

    std::string work_;
    std::string socket_;
    std::string screen_;
    pid_t firmware_ = -1;
    pid_t host_ = -1;
    int master_ = -1;
};

TEST_P(ShellTerminal, RawDuringTheSessionAndRestoredAfter) {
    start_shell();
    ASSERT_TRUE(read_until("917>: ")) << screen_;
    EXPECT_TRUE(terminal_raw());

    switch (GetParam().ending) {
        case Ending::Exit:
            ASSERT_EQ(write(master_, "exit\r", 5), 5);
            break;
        case Ending::EndOfInput:
            ASSERT_EQ(write(master_, "\x04", 1), 1);
            break;
        case Ending::LocalEscape:
            ASSERT_EQ(write(master_, "\x1d", 1), 1);
            break;
        case Ending::StopSignal:
            kill(host_, SIGTERM);
            break;
        case Ending::FirmwareGone:
            kill(firmware_, SIGKILL);
            waitpid(firmware_, nullptr, 0);
            firmware_ = -1;
            break;
    }
    EXPECT_EQ(wait_for_shell(), GetParam().status) << screen_;
    EXPECT_TRUE(terminal_cooked());
    // Raw or not, every line the terminal showed returned the carriage, and the user's own prompt
    // starts on a line of its own.
    for (size_t at = screen_.find('\n'); at != std::string::npos; at = screen_.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && screen_[at - 1] == '\r')
            << "a line feed without a carriage return at " << at << " of:\n"
            << screen_;
    }
    EXPECT_TRUE(screen_.ends_with("\r\n")) << screen_;
}

INSTANTIATE_TEST_SUITE_P(Endings, ShellTerminal,
                         ::testing::Values(Case{"Exit", Ending::Exit, 0},
                                           Case{"CtrlD", Ending::EndOfInput, 0},
                                           Case{"CtrlRightBracket", Ending::LocalEscape, 0},
                                           Case{"StopSignal", Ending::StopSignal, 128 + SIGTERM},
                                           Case{"FirmwareGone", Ending::FirmwareGone, 4}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
