#pragma once

// The `firmware` executable as a test starts it: on work/state, its log in work/log.txt and its stderr
// in work/firmware.err, held at power-on until a host connects. Returns once the host-link socket
// exists (work/state/usart0.sock), with the process in *pid; a fatal test failure after patience.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vexa_test {

inline void spawn_firmware_waiting_for_host(const char* firmware, const std::string& work,
                                            std::chrono::milliseconds patience, pid_t* pid) {
    const std::string state = work + "/state";
    const std::string socket = state + "/usart0.sock";
    const std::string log = work + "/log.txt";
    // A fixed device seed, so that a run repeats.
    const char* argv[] = {firmware,          "--state", state.c_str(), "--log-file", log.c_str(),
                          "--wait-for-host", "--seed",  "1",           nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (work + "/firmware.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(pid, firmware, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    struct stat info {};
    while (stat(socket.c_str(), &info) != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no socket from the firmware";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vexa_test
