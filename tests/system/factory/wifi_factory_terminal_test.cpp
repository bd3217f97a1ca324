// wifi_calibration and wifi_rf_test as an operator drives them on the firmware executable: intercom-host
// shell on a pseudo-terminal, each line typed once the shell has shown what the last one waits for.
// The calibration store is the state folder's nwp_calib.img, so a calibration written before a SIGKILL
// is still there after the restart.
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
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Generous: the machine may be loaded.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr size_t kRecordSize = 13;  // one target's calibration in the image

class WifiFactoryTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder = (std::filesystem::temp_directory_path() / "wifi_factory_XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        work_ = folder;
    }

    void TearDown() override {
        power_off();
        std::filesystem::remove_all(work_);
    }

    // The firmware on the work folder's state, held at power-on, and intercom-host shell on a new
    // pseudo-terminal once it listens.
    void power_on() {
        const std::string socket = work_ + "/state/usart0.sock";
        std::filesystem::remove(socket);
        ASSERT_NO_FATAL_FAILURE(
            vexa_test::spawn_firmware_waiting_for_host(FIRMWARE, work_, kPatience, &firmware_));
        termios cooked{};
        cfmakeraw(&cooked);
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        host_ = forkpty(&master_, nullptr, &cooked, nullptr);
        ASSERT_GE(host_, 0);
        if (host_ == 0) {
            execl(INTERCOM_HOST, INTERCOM_HOST, "shell", "--unix", socket.c_str(), "--sync-timeout", "30000",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        screen_.clear();
        seen_ = 0;
        ASSERT_TRUE(read_until("917>: ")) << screen_;
    }

    // Killed without warning; the shell on the terminal ends with the link.
    void power_off() {
        for (pid_t* pid : {&firmware_, &host_}) {
            if (*pid <= 0) continue;
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
            *pid = -1;
        }
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    // Types line and Enter, then reads the terminal until text has appeared after it.
    bool type_until(const std::string& line, const std::string& text) {
        const std::string keys = line + "\r";
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return false;
        return read_until(text);
    }

    bool read_until(const std::string& text) { return read_until_any({text}); }

    // Reads the terminal until one of texts appears after what was seen; seen_ then ends at the first.
    bool read_until_any(const std::vector<std::string>& texts) {
        const auto deadline = Clock::now() + kPatience;
        auto first = [&] {
            size_t at = std::string::npos;
            size_t end = 0;
            for (const std::string& text : texts) {
                const size_t found = screen_.find(text, seen_);
                if (found < at) {
                    at = found;
                    end = found + text.size();
                }
            }
            return at == std::string::npos ? std::string::npos : end;
        };
        while (first() == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof(buffer));
            if (n <= 0) return false;
            screen_.append(buffer, static_cast<size_t>(n));
        }
        seen_ = first();
        return true;
    }

    // One target's record of the calibration image: target, three reserved bytes, the flags
    // (little-endian), three gain offsets, the crystal tune and the channel-14 offset.
    std::vector<uint8_t> record(size_t target) {
        std::ifstream file(work_ + "/state/nwp_calib.img", std::ios::binary);
        std::vector<uint8_t> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        EXPECT_EQ(image.size(), 2 * kRecordSize);
        if (image.size() < (target + 1) * kRecordSize) return {};
        return {image.begin() + static_cast<std::ptrdiff_t>(target * kRecordSize),
                image.begin() + static_cast<std::ptrdiff_t>((target + 1) * kRecordSize)};
    }

    std::string work_;
    std::string screen_;
    size_t seen_ = 0;
    pid_t firmware_ = -1;
    pid_t host_ = -1;
    int master_ = -1;
};

TEST_F(WifiFactoryTerminal, CalibrationIsKeptAcrossAKillAndARestart) {
    power_on();
    ASSERT_TRUE(type_until("wifi_calibration", "Transmit test started")) << screen_;
    ASSERT_TRUE(type_until("sl_calib_write 1 6 -3 4 5 70 -2",
                           "target 1, gain_offset_low:-3, gain_offset_2:4, gain_offset_3:5,xo_tune:70,"
                           "gain_offset_ch14:-2"))
        << screen_;
    const std::vector<uint8_t> target1 = {1, 0, 0, 0, 6, 0, 0, 0, 0xFD, 4, 5, 70, 0xFE};
    EXPECT_EQ(record(1), target1);
    power_off();

    // Writing target 0 after the restart rewrites the image from the store the boot read back.
    power_on();
    ASSERT_TRUE(type_until("wifi_calibration", "Transmit test started")) << screen_;
    ASSERT_TRUE(type_until("sl_calib_write 0 0 1 2 3",
                           "target 0, gain_offset_low:1, gain_offset_2:2, "
                           "gain_offset_3:3,xo_tune:80,gain_offset_ch14:0"))
        << screen_;
    EXPECT_EQ(record(0), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 80, 0}));
    EXPECT_EQ(record(1), target1) << "target 1 lost across the restart";
    EXPECT_TRUE(type_until("exit", "917>: ")) << screen_;
}

TEST_F(WifiFactoryTerminal, RfTestTransmitsOnTheChosenChannel) {
    power_on();
    ASSERT_TRUE(type_until("wifi_rf_test", "start_app: 1")) << screen_;
    EXPECT_TRUE(type_until("set_channel 6", "Channel set: 2437 MHz")) << screen_;
    EXPECT_TRUE(type_until("tx_start", "Transmit test start Success")) << screen_;
    EXPECT_TRUE(type_until("tx_stop", "Transmit test stop Success")) << screen_;
    EXPECT_TRUE(type_until("exit", "917>: ")) << screen_;
}

}  // namespace
