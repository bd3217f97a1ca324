// The command registry and the argument helpers of command bodies.

#include "cli_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_support.h"
#include "core/string.h"

namespace {

void command_a(PipeSide*, VexaString*, void*) {}
void command_b(PipeSide*, VexaString*, void*) {}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { cli_test::boot_once(); }
};

TEST_F(RegistryTest, AddingANameAgainKeepsOnlyTheSecondRecord) {
    int context = 0;
    CliRegistryCommand found = {};
    bool present = false;
    size_t count = 0;
    cli_test::run([&] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "echo", CliCommandFlagDefault, command_a, nullptr);
        cli_registry_add_command_ex(registry, "echo", CliCommandFlagExclusive, command_b, &context, 2048);
        VexaString* name = vexa_string_alloc_set_str("echo");
        present = cli_registry_get_command(registry, name, &found);
        vexa_string_free(name);
        cli_registry_lock(registry);
        count = cli_command_dict_size(cli_registry_get_commands(registry));
        cli_registry_unlock(registry);
        cli_registry_free(registry);
    });
    ASSERT_TRUE(present);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(found.execute_callback, command_b);
    EXPECT_EQ(found.context, &context);
    EXPECT_EQ(found.flags, CliCommandFlagExclusive);
    EXPECT_EQ(found.stack_depth, 2048u);
    EXPECT_NE(found.run_semaphore, nullptr);
}

TEST_F(RegistryTest, LookupOfAnUnknownNameLeavesTheResultUntouched) {
    bool present = true;
    CliRegistryCommand found = {};
    found.stack_depth = 77;
    cli_test::run([&] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "echo", CliCommandFlagDefault, command_a, nullptr);
        VexaString* name = vexa_string_alloc_set_str("ech");
        present = cli_registry_get_command(registry, name, &found);
        vexa_string_free(name);
        cli_registry_free(registry);
    });
    EXPECT_FALSE(present);
    EXPECT_EQ(found.stack_depth, 77u);
    EXPECT_EQ(found.execute_callback, nullptr);
}

TEST_F(RegistryTest, CommandsIterateInNameOrderWithTheirRecords) {
    std::vector<std::string> names;
    std::vector<size_t> stacks;
    cli_test::run([&] {
        CliRegistry* registry = cli_registry_alloc();
        for (const char* name : {"top", "echo", "log", "crypto"}) {
            cli_registry_add_command(registry, name, CliCommandFlagDefault, command_a, nullptr);
        }
        cli_registry_add_command_ex(registry, "free", CliCommandFlagDefault, command_a, nullptr, 1024);
        cli_registry_lock(registry);
        const CliCommandDict* commands = cli_registry_get_commands(registry);
        for (size_t i = 0; i < cli_command_dict_size(commands); i++) {
            std::string name = cli_test::host_text(cli_command_dict_get_name(commands, i));
            size_t stack = cli_command_dict_get_command(commands, i)->stack_depth;
            VexaSimHostScope host;
            names.push_back(name);
            stacks.push_back(stack);
        }
        cli_registry_unlock(registry);
        cli_registry_free(registry);
    });
    EXPECT_EQ(names, (std::vector<std::string>{"crypto", "echo", "free", "log", "top"}));
    EXPECT_EQ(stacks, (std::vector<size_t>{4096, 4096, 1024, 4096, 4096}));
}

TEST_F(RegistryTest, OnlyExclusiveCommandsGetARunSemaphore) {
    CliRegistryCommand plain = {}, exclusive = {};
    cli_test::run([&] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "a", CliCommandFlagParallelSafe, command_a, nullptr);
        cli_registry_add_command(registry, "b", CliCommandFlagExclusive, command_a, nullptr);
        VexaString* name = vexa_string_alloc_set_str("a");
        cli_registry_get_command(registry, name, &plain);
        vexa_string_set_str(name, "b");
        cli_registry_get_command(registry, name, &exclusive);
        vexa_string_free(name);
        cli_registry_free(registry);
    });
    EXPECT_EQ(plain.run_semaphore, nullptr);
    EXPECT_NE(exclusive.run_semaphore, nullptr);
}

struct BreachCase {
    const char* name;
    const char* command;
    CliCommandFlag flags;
    CliCommandExecuteCallback callback;
};

void PrintTo(const BreachCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryBreachTest : public ::testing::TestWithParam<BreachCase> {};

TEST_P(RegistryBreachTest, RegistrationBreachCrashes) {
    const BreachCase c = GetParam();
    core_test::expect_thread_crash(
        [c] {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, c.command, c.flags, c.callback, nullptr);
        },
        "vexa_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Breaches, RegistryBreachTest,
    ::testing::Values(BreachCase{"NameWithSpace", "two words", CliCommandFlagDefault, command_a},
                      BreachCase{"NullName", nullptr, CliCommandFlagDefault, command_a},
                      BreachCase{"NullCallback", "echo", CliCommandFlagDefault, nullptr},
                      BreachCase{"ShellThreadWithOwnStdio", "echo",
                                 static_cast<CliCommandFlag>(CliCommandFlagUseShellThread |
                                                             CliCommandFlagDontAttachStdio),
                                 command_a}),
    [](const testing::TestParamInfo<BreachCase>& info) { return info.param.name; });

}  // namespace
