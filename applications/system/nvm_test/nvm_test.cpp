#include "nvm_test.h"

#include <stdio.h>
#include <string.h>

#include "cli_args.h"
#include "core/record.h"
#include "core/string.h"
#include "nvm.h"
#include "test_shell.h"
#include "toolbox/strint.h"

namespace {

// Objects larger than this are shown and stored only up to it.
constexpr size_t kMaxObject = 100;
constexpr uint32_t kSelfTestDataKey = 0x10000;
// The self-test's counter object in the key plan; it stays at 7 after a self-test.
constexpr uint32_t kSelfTestCounterKey = 0x10002;
constexpr char kPattern[] = "Hello World";  // 12 bytes with its terminating zero

struct NvmTestApp {
    Nvm* nvm;  // record "nvm", held open while the command runs
};

void* nvm_test_app_alloc(CliShell*) {
    NvmTestApp* app = new NvmTestApp{};
    app->nvm = static_cast<Nvm*>(vexa_record_open("nvm"));
    return app;
}

void nvm_test_app_free(void* app) {
    vexa_record_close("nvm");
    delete static_cast<NvmTestApp*>(app);
}

Nvm* nvm_of(void* context) {
    return static_cast<NvmTestApp*>(context)->nvm;
}

// Keys are typed in decimal and shown in hexadecimal; a negative number names the key of its bits. The
// whole word must be the number: "0x20" would otherwise name key 0.
bool nvm_test_read_key(VexaString* args, uint32_t* key) {
    const char* word = vexa_string_get_cstr(args);
    char* end = NULL;
    int32_t parsed = 0;
    if (strint_to_int32(word, &end, &parsed, 10) != StrintParseNoError ||
        static_cast<size_t>(end - word) != args_get_first_word_length(args)) {
        return false;
    }
    int value = 0;
    if (!args_read_int_and_trim(args, &value)) return false;
    *key = static_cast<uint32_t>(value);
    return true;
}

void nvm_test_motd(void*) {
    puts("\r\n+----------------------------+\r");
    puts("| Welcome to nvm test shell! |\r");
    puts("+----------------------------+\r\n\r");
    puts("Read the manual: https://docs.vexa.example/m52/nvm3/overview\r");
    puts("Read the manual: https://docs.vexa.example/m52/nvm3/api\r");
}

void nvm_test_read(PipeSide*, VexaString* args, void* context) {
    uint32_t key = 0;
    if (!nvm_test_read_key(args, &key)) {
        puts("Usage: read <key>\r");
        return;
    }
    size_t size = 0;
    if (!nvm_exists(nvm_of(context), key, &size)) {
        printf("Failed to find key 0x%lX\r\n", static_cast<unsigned long>(key));
        return;
    }
    const size_t length = size < kMaxObject ? size : kMaxObject;
    uint8_t data[kMaxObject];
    // A counter object holds no data, so its read fails here.
    if (!nvm_read(nvm_of(context), key, data, length)) {
        printf("Failed to read %zu bytes from key 0x%lX\r\n", length, static_cast<unsigned long>(key));
        return;
    }
    printf("Read %zu bytes: ", length);
    // Two digits a byte, so that what is shown reads back as what was written.
    for (size_t i = 0; i < length; i++) printf("%02X", data[i]);
    puts("\r");
}

void nvm_test_write(PipeSide*, VexaString* args, void* context) {
    constexpr const char* kUsage = "Usage: write <key> <hex data>\r";
    uint32_t key = 0;
    if (!nvm_test_read_key(args, &key)) {
        puts(kUsage);
        return;
    }
    const size_t digits = args_get_first_word_length(args);
    if (digits < 2 || digits % 2 != 0) {
        puts(kUsage);
        return;
    }
    const size_t count = digits / 2;
    if (count > kMaxObject) {
        printf("Data too long: %zu > %lu\r\n", count, static_cast<unsigned long>(kMaxObject));
        return;
    }
    uint8_t data[kMaxObject];
    if (!args_read_hex_bytes(args, data, count)) {
        puts(kUsage);
        return;
    }
    if (nvm_write(nvm_of(context), key, data, count)) {
        printf("Wrote %zu bytes to key 0x%lX\r\n", count, static_cast<unsigned long>(key));
    } else {
        printf("Failed to write %zu bytes to key 0x%lX\r\n", count, static_cast<unsigned long>(key));
    }
}

void nvm_test_del(PipeSide*, VexaString* args, void* context) {
    uint32_t key = 0;
    if (!nvm_test_read_key(args, &key)) {
        puts("Usage: del <key>\r");
        return;
    }
    const unsigned long shown = key;
    if (!nvm_exists(nvm_of(context), key, NULL)) {
        printf("Failed to find key 0x%lX\r\n", shown);
    } else if (nvm_delete(nvm_of(context), key)) {
        printf("Deleted key 0x%lX\r\n", shown);
    } else {
        printf("Failed to delete key 0x%lX\r\n", shown);
    }
}

// The counter part of the self-test: written as 5, then incremented to 6 and 7.
void nvm_test_counter(Nvm* nvm) {
    const unsigned key = kSelfTestCounterKey;
    if (!nvm_write_counter(nvm, key, 5)) {
        printf("Failed to write counter 0x%X\r\n", key);
        return;
    }
    uint32_t value = 0;
    if (!nvm_read_counter(nvm, key, &value)) {
        printf("Failed to read counter 0x%X\r\n", key);
        return;
    }
    if (value != 5) {
        printf("Counter 0x%X: %lu != %lu\r\n", key, static_cast<unsigned long>(value), 5ul);
        return;
    }
    for (uint32_t expected = 6; expected <= 7; expected++) {
        if (!nvm_increment_counter(nvm, key, &value)) {
            printf("Failed to increment counter 0x%X\r\n", key);
            return;
        }
        if (!nvm_read_counter(nvm, key, &value)) {
            printf("Failed to read counter 0x%X\r\n", key);
            return;
        }
        if (value != expected) {
            printf("Counter 0x%X: %lu != %lu\r\n", key, static_cast<unsigned long>(value),
                   static_cast<unsigned long>(expected));
            return;
        }
    }
    printf("Counter 0x%X OK\r\n", key);
}

void nvm_test_test(PipeSide*, VexaString*, void* context) {
    Nvm* nvm = nvm_of(context);
    const unsigned key = kSelfTestDataKey;
    uint8_t data[sizeof kPattern];
    if (!nvm_write(nvm, key, kPattern, sizeof kPattern)) {
        printf("Failed to write data to key 0x%X\r\n", key);
    } else if (!nvm_read(nvm, key, data, sizeof data)) {
        printf("Failed to read data from key 0x%X\r\n", key);
    } else if (memcmp(data, kPattern, sizeof kPattern) != 0) {
        printf("Data mismatch at key 0x%X", key);
    } else {
        printf("Write/read key 0x%X OK\r\n", key);
    }
    // The data key goes whatever the write and read gave.
    if (!nvm_delete(nvm, key)) {
        printf("Failed to delete key 0x%X\r\n", key);
    } else if (nvm_read(nvm, key, data, sizeof data)) {
        puts("Data read from key 1 after delete\r");
    } else {
        printf("Delete key 0x%X OK\r\n", key);
    }
    nvm_test_counter(nvm);
}

void nvm_test_erase(PipeSide*, VexaString*, void* context) {
    puts("Erasing nvm storage...\r");
    puts(nvm_erase_all(nvm_of(context)) ? "Successfully erased nvm storage\r"
                                        : "Failed to erase nvm storage\r");
}

constexpr TestShellCommand kCommands[] = {
    {"read", nvm_test_read}, {"write", nvm_test_write}, {"del", nvm_test_del},
    {"test", nvm_test_test}, {"erase", nvm_test_erase},
};

constexpr TestShellSpec kSpec = {
    "nvm_test",
    nvm_test_motd,
    TestShellStartBeforeShell,
    nvm_test_app_alloc,
    nvm_test_app_free,
    false,
    false,
    kCommands,
    sizeof kCommands / sizeof kCommands[0],
    false,
};

}  // namespace

extern "C" void nvm_test_command(PipeSide* pipe, VexaString*, void*) {
    test_shell_run(pipe, &kSpec);
}
