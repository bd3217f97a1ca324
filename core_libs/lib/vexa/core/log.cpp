#include "core/log.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "core/check.h"
#include "core/context_i.h"
#include "core/kernel.h"
#include "core/log_i.h"
#include "printf_tiny.h"
#include "semphr.h"
#include "task.h"

const VexaLogLevelDescription VEXA_LOG_LEVEL_DESCRIPTIONS[7] = {
    {"default", VexaLogLevelDefault}, {"none", VexaLogLevelNone}, {"error", VexaLogLevelError},
    {"warn", VexaLogLevelWarn},       {"info", VexaLogLevelInfo}, {"debug", VexaLogLevelDebug},
    {"trace", VexaLogLevelTrace},
};

namespace {

struct VexaLogHandlerNode {
    VexaLogHandler handler;
    VexaLogHandlerNode* next;
};

struct VexaLog {
    VexaLogLevel log_level;  // a plain byte, read without the lock
    // Recursive, so a handler or a formatter that logs again from the same thread goes through. It also
    // keeps the three writes of a line together.
    SemaphoreHandle_t mutex;
    StaticSemaphore_t mutex_storage;
    VexaLogHandlerNode* tx_handlers;  // newest first
    bool halting;                     // set once by the crash path, never cleared
    uint32_t dropped_lines;           // lines given up on a busy log since the last one written
    TaskHandle_t bounded_thread;      // whose lines wait kLineWaitTicks at most
};

VexaLog vexa_log;

struct LevelDecoration {
    const char* letter;
    const char* colour;
};

constexpr LevelDecoration kDecorations[] = {
    {" ", "\x1b[0m"},     // Default
    {" ", "\x1b[0m"},     // None
    {"E", "\x1b[0;31m"},  // Error, red
    {"W", "\x1b[0;33m"},  // Warn, yellow
    {"I", "\x1b[0;32m"},  // Info, green
    {"D", "\x1b[0;34m"},  // Debug, blue
    {"T", "\x1b[0;35m"},  // Trace, magenta
};

// Interrupt handlers and masked code never wait for the lock.
bool in_interrupt_or_masked() {
    return vexa_in_isr_or_masked();
}

// How long a line of the bounded thread waits for the log at most: the host link's receive thread logs
// from its callbacks, which must return well inside the link watchdog's budget, and a slow port (the
// log's own UART, a shell session's stream) holds the log for as long as a line takes there. At the
// log's usual baud rate this is a dozen lines queued ahead. Other threads wait: lines at boot, with
// every service logging at once, would otherwise be lost on a loaded core.
constexpr TickType_t kLineWaitTicks = pdMS_TO_TICKS(50);

// The log's lock for one thread-mode write. While the scheduler runs it waits, for wait ticks at most;
// while it is suspended nothing could give the lock back, so only an immediate take counts; before it
// starts only the reset context runs and there is nothing to lock against.
class LogLock {
public:
    explicit LogLock(TickType_t wait = portMAX_DELAY) {
        switch (xTaskGetSchedulerState()) {
            case taskSCHEDULER_RUNNING:
                taken_ = xSemaphoreTakeRecursive(vexa_log.mutex, wait) == pdTRUE;
                vexa_check(taken_ || wait != portMAX_DELAY);
                held_ = taken_;
                break;
            case taskSCHEDULER_SUSPENDED:
                taken_ = xSemaphoreTakeRecursive(vexa_log.mutex, 0) == pdTRUE;
                held_ = taken_;
                break;
            default:
                held_ = true;
                break;
        }
    }
    ~LogLock() {
        if (taken_) {
            vexa_check(xSemaphoreGiveRecursive(vexa_log.mutex) == pdTRUE);
        }
    }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

    bool held() const { return held_; }

private:
    bool taken_ = false;
    bool held_ = false;
};

void call_handlers(const uint8_t* data, size_t size) {
    for (VexaLogHandlerNode* node = vexa_log.tx_handlers; node != nullptr; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

bool same_handler(const VexaLogHandler& a, const VexaLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

struct LineHeader {
    unsigned long tick;
    const LevelDecoration* decoration;
    const char* tag;
};

int format_with_integers(char* buffer, size_t capacity, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf_integers_(buffer, capacity, format, arguments);
    va_end(arguments);
    return length;
}

// The tick stamp, the coloured level letter and the tag; returns the header's length. Lines take the
// formatter's integer entry: threads with the smallest stacks log, and the float work would not fit
// them.
size_t format_header(const LineHeader& header, char* buffer, size_t capacity) {
    return static_cast<size_t>(format_with_integers(buffer, capacity, "%lu %s[%s][%s] \x1b[0m", header.tick,
                                                    header.decoration->colour, header.decoration->letter,
                                                    header.tag));
}

}  // namespace

void vexa_log_init(void) {
    vexa_log.log_level = VexaLogLevelInfo;
    vexa_log.tx_handlers = nullptr;
    vexa_log.dropped_lines = 0;
    vexa_log.bounded_thread = nullptr;
    vexa_log.mutex = xSemaphoreCreateRecursiveMutexStatic(&vexa_log.mutex_storage);
    vexa_check(vexa_log.mutex != nullptr);
}

bool vexa_log_add_handler(VexaLogHandler handler) {
    vexa_check(handler.callback != nullptr);
    vexa_check(vexa_log.mutex != nullptr);
    LogLock lock;
    vexa_check(lock.held());
    bool added = true;
    for (VexaLogHandlerNode* node = vexa_log.tx_handlers; node != nullptr; node = node->next) {
        if (same_handler(node->handler, handler)) {
            added = false;
            break;
        }
    }
    if (added) {
        auto* node = static_cast<VexaLogHandlerNode*>(malloc(sizeof(VexaLogHandlerNode)));
        node->handler = handler;
        node->next = vexa_log.tx_handlers;
        // One store publishes the fully built node to interrupt-context writers.
        __atomic_store_n(&vexa_log.tx_handlers, node, __ATOMIC_RELEASE);
    }
    return added;
}

bool vexa_log_remove_handler(VexaLogHandler handler) {
    vexa_check(vexa_log.mutex != nullptr);
    LogLock lock;
    vexa_check(lock.held());
    bool removed = false;
    VexaLogHandlerNode** link = &vexa_log.tx_handlers;
    while (*link != nullptr) {
        VexaLogHandlerNode* node = *link;
        if (same_handler(node->handler, handler)) {
            *link = node->next;
            free(node);
            removed = true;
        } else {
            link = &node->next;
        }
    }
    return removed;
}

void vexa_log_tx(const uint8_t* data, size_t size) {
    if (vexa_log.mutex == nullptr) {
        return;  // before vexa_log_init there is no handler
    }
    if (in_interrupt_or_masked()) {
        // A thread holding the lock may be half-way through changing the list or writing a line. Once
        // the core is halting it never goes on, and the crash report must get out all the same.
        if (vexa_log.halting || xSemaphoreGetMutexHolderFromISR(vexa_log.mutex) == nullptr) {
            call_handlers(data, size);
        }
        return;
    }
    LogLock lock;
    if (lock.held()) {
        call_handlers(data, size);
    }
}

void vexa_log_enter_halt(void) {
    vexa_log.halting = true;
}

void vexa_log_puts(const char* text) {
    vexa_check(text != nullptr);
    vexa_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void vexa_log_putu32(uint32_t value) {
    char digits[10];
    size_t count = 0;
    do {
        digits[sizeof(digits) - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    vexa_log_tx(reinterpret_cast<const uint8_t*>(digits + sizeof(digits) - count), count);
}

void vexa_log_puthex32(uint32_t value) {
    char digits[8];
    size_t count = 0;
    do {
        digits[sizeof(digits) - 1 - count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    vexa_log_tx(reinterpret_cast<const uint8_t*>(digits + sizeof(digits) - count), count);
}

void vexa_log_print_format(VexaLogLevel level, const char* tag, const char* format, ...) {
    if (level > vexa_log.log_level || level > VexaLogLevelTrace) {
        return;
    }
    // The lock refuses interrupt handlers, and a line needs the heap.
    if (vexa_in_isr() || vexa_log.mutex == nullptr) {
        return;
    }
    LogLock lock(xTaskGetCurrentTaskHandle() == vexa_log.bounded_thread ? kLineWaitTicks : portMAX_DELAY);
    if (!lock.held()) {
        __atomic_add_fetch(&vexa_log.dropped_lines, 1, __ATOMIC_RELAXED);
        return;
    }
    const uint32_t dropped = __atomic_exchange_n(&vexa_log.dropped_lines, 0, __ATOMIC_RELAXED);
    if (dropped != 0) {
        vexa_log_print_format(VexaLogLevelWarn, "Log", "%lu lines dropped: the log was busy",
                              static_cast<unsigned long>(dropped));
    }
    const LineHeader header{vexa_get_tick(), &kDecorations[level], tag};
    va_list arguments;
    va_start(arguments, format);
    va_list measured;
    va_copy(measured, arguments);
    const size_t message_length = static_cast<size_t>(vsnprintf_integers_(nullptr, 0, format, measured));
    va_end(measured);
    const size_t header_length = format_header(header, nullptr, 0);
    // One block serves the header and then the message.
    const size_t capacity = (header_length > message_length ? header_length : message_length) + 1;
    char* text = static_cast<char*>(malloc(capacity));
    format_header(header, text, capacity);
    vexa_log_puts(text);
    vsnprintf_integers_(text, capacity, format, arguments);
    va_end(arguments);
    vexa_log_puts(text);
    vexa_log_puts("\r\n");
    free(text);
}

void vexa_log_bound_this_threads_wait(void) {
    vexa_log.bounded_thread = xTaskGetCurrentTaskHandle();
}

void vexa_log_set_level(VexaLogLevel level) {
    vexa_check(level <= VexaLogLevelTrace);
    vexa_log.log_level = level == VexaLogLevelDefault ? VexaLogLevel{VexaLogLevelInfo} : level;
}

VexaLogLevel vexa_log_get_level(void) {
    return vexa_log.log_level;
}

bool vexa_log_level_to_string(VexaLogLevel level, const char** text) {
    for (const VexaLogLevelDescription& description : VEXA_LOG_LEVEL_DESCRIPTIONS) {
        if (description.level == level) {
            *text = description.str;
            return true;
        }
    }
    return false;
}

bool vexa_log_level_from_string(const char* text, VexaLogLevel* level) {
    for (const VexaLogLevelDescription& description : VEXA_LOG_LEVEL_DESCRIPTIONS) {
        if (strcmp(description.str, text) == 0) {
            *level = description.level;
            return true;
        }
    }
    return false;
}
