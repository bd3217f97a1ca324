#include "run_tests.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Set in the environment of a case's own process, and by a developer who wants one process after all.
constexpr const char* kOneProcess = "VEXA_TEST_ONE_PROCESS";

bool is_filter(const char* arg) {
    return strncmp(arg, "--gtest_filter=", 15) == 0 || strncmp(arg, "-gtest_filter=", 14) == 0;
}

// A filter that names one case exactly (as ctest and the death tests' re-runs give it) needs no listing.
bool names_one_case(const std::string& filter) {
    return !filter.empty() && filter != "*" && filter.find_first_of("*?:-") == std::string::npos;
}

// The program and its arguments without the filter and the report file (each case would overwrite it).
std::vector<std::string> arguments_for_cases(int argc, char** argv) {
    std::vector<std::string> kept;
    for (int i = 1; i < argc; i++) {
        if (!is_filter(argv[i]) && strncmp(argv[i], "--gtest_output=", 15) != 0) kept.emplace_back(argv[i]);
    }
    return kept;
}

// Runs the program again with the arguments; its output goes where ours goes, or into captured.
// Returns the exit status, or 128 + the signal that ended it.
int run_again(const std::vector<std::string>& args, std::string* captured = nullptr) {
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    std::vector<std::string> copy = args;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captured != nullptr) {
        if (pipe(pipe_fds) != 0) return 127;
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    }
    setenv(kOneProcess, "1", 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    unsetenv(kOneProcess);
    posix_spawn_file_actions_destroy(&actions);
    if (captured != nullptr) {
        close(pipe_fds[1]);
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            captured->append(buffer, static_cast<size_t>(got));
        close(pipe_fds[0]);
    }
    if (spawned != 0) return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The cases the filter selects, as "Suite.Name", from the program's own listing.
std::vector<std::string> list_cases(std::vector<std::string> args) {
    args.push_back("--gtest_list_tests");
    std::string listing;
    run_again(args, &listing);
    std::vector<std::string> cases;
    std::string suite;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        const size_t comment = line.find("  #");
        if (comment != std::string::npos) line.erase(comment);
        if (line.empty()) continue;
        if (line[0] != ' ') {
            suite = line;  // "Suite." (with its parameter comment cut)
        } else {
            cases.push_back(suite + line.substr(line.find_first_not_of(' ')));
        }
    }
    return cases;
}

}  // namespace

int vexa_run_tests(int argc, char** argv) {
    std::vector<char*> original(argv, argv + argc);
    testing::InitGoogleTest(&argc, argv);
    const std::string filter = GTEST_FLAG_GET(filter);
    const bool one_process = getenv(kOneProcess) != nullptr || GTEST_FLAG_GET(list_tests) ||
                             !GTEST_FLAG_GET(internal_run_death_test).empty() || names_one_case(filter);
    if (one_process) return RUN_ALL_TESTS();

    // The simulated core is powered on once per process, as a chip is, so each case gets a process of
    // its own, as ctest gives it.
    std::vector<std::string> args = arguments_for_cases(static_cast<int>(original.size()), original.data());
    args.push_back("--gtest_filter=" + filter);
    std::vector<std::string> cases = list_cases(args);
    args.pop_back();
    if (cases.size() <= 1) return RUN_ALL_TESTS();
    std::vector<std::string> failed;
    for (const std::string& name : cases) {
        std::vector<std::string> one = args;
        one.push_back("--gtest_filter=" + name);
        fflush(stdout);
        if (run_again(one) != 0) failed.push_back(name);
    }
    printf("[==========] %zu tests, each in a process of its own: %zu passed, %zu failed\n", cases.size(),
           cases.size() - failed.size(), failed.size());
    for (const std::string& name : failed) printf("[  FAILED  ] %s\n", name.c_str());
    fflush(stdout);
    return failed.empty() ? 0 : 1;
}
