// The serial-port owner: its thread, acquire and release, the log's port and what reaches it.
#include "vexa_hal_serial_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core/log.h"
#include "death_test.h"
#include "hal_test_support.h"
#include "task.h"
#include "uart_test_peer.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_resources.h"

using namespace hal_test;
using chip_test::UartTestPeer;

namespace {

constexpr uint32_t kLogBaud = 230400;

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void log_line(const char* message) {
    in_task([message] { vexa_log_print_format(VexaLogLevelInfo, "Test", "%s", message); });
    vexa_sim::run_for(20);  // the last characters leave the FIFO
}

bool ulp_uart_clocked() {
    return rd(VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG) & vexa_hal_bus[VexaHalBusUlpPCLK_UART];
}

class HalSerialControl : public ::testing::Test {
protected:
    void SetUp() override {
        boot([] {
            vexa_hal_bus_init_early();
            vexa_hal_dma_init_early();
            vexa_hal_resources_init_early();
        });
    }
    static void start_owner() {
        in_task([] { vexa_hal_serial_control_init(); });
    }
};

TEST_F(HalSerialControl, OwnerIsAHighestPriorityThread) {
    start_owner();
    std::vector<TaskStatus_t> tasks(uxTaskGetNumberOfTasks() + 4);
    const UBaseType_t count = uxTaskGetSystemState(tasks.data(), tasks.size(), nullptr);
    bool found = false;
    for (UBaseType_t i = 0; i < count; ++i) {
        if (std::string(tasks[i].pcTaskName) != "SerialControlDriver") continue;
        found = true;
        EXPECT_EQ(tasks[i].uxCurrentPriority, 18u);
    }
    EXPECT_TRUE(found);
    EXPECT_EXIT(start_owner(), vexa_test::halted(), "vexa_check failed");
}

TEST_F(HalSerialControl, EachPortGoesToOneUserAtATime) {
    start_owner();
    static VexaHalSerialHandle* first;
    static VexaHalSerialHandle* second;
    static VexaHalSerialHandle* again;
    static bool in_use_before, in_use_while, in_use_after;
    in_task([] {
        in_use_before = vexa_hal_serial_control_is_in_use(VexaHalSerialIdUsart0);
        first = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart0);
        second = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart0);
        in_use_while = vexa_hal_serial_control_is_in_use(VexaHalSerialIdUsart0);
        vexa_hal_serial_init(first, 11250000);
        vexa_hal_serial_control_release(first);
        in_use_after = vexa_hal_serial_control_is_in_use(VexaHalSerialIdUsart0);
        again = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart0);
    });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, VexaHalSerialIdUsart0);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_FALSE(in_use_before);
    EXPECT_TRUE(in_use_while);
    EXPECT_FALSE(in_use_after);
    EXPECT_TRUE(again->in_use);
}

TEST_F(HalSerialControl, RequestsOutsideTheContractCrash) {
    const struct {
        const char* name;
        void (*call)();
        const char* report;
    } cases[] = {
        {"acquire id 3", [] { vexa_hal_serial_control_acquire(VexaHalSerialIdMax); }, "vexa_check failed"},
        {"acquire id 200", [] { vexa_hal_serial_control_acquire(200); }, "vexa_check failed"},
        {"release a free port",
         [] {
             VexaHalSerialHandle* handle = vexa_hal_serial_control_acquire(VexaHalSerialIdUart1);
             vexa_hal_serial_init(handle, 115200);
             vexa_hal_serial_control_release(handle);
             vexa_hal_serial_control_release(handle);
         },
         "vexa_assert failed"},
        {"log id 4", [] { vexa_hal_serial_control_set_logging_config(4, kLogBaud); }, "vexa_check failed"},
        {"log rate 4000001",
         [] { vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUlpuart, 4000001); },
         "vexa_check failed"},
        {"log rate 9599", [] { vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUlpuart, 9599); },
         "vexa_check failed"},
        {"off with rate 5000000",
         [] { vexa_hal_serial_control_set_logging_config(VexaHalSerialIdMax, 5000000); },
         "vexa_check failed"},
    };
    EXPECT_EXIT(in_task([] { vexa_hal_serial_control_acquire(VexaHalSerialIdUsart0); }), vexa_test::halted(),
                "vexa_check failed");
    start_owner();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(in_task(c.call), vexa_test::halted(), c.report);
    }
}

TEST_F(HalSerialControl, LoggingConfigBeforeTheOwnerExistsDoesNothing) {
    UartTestPeer terminal(VexaChipUartUlp);
    in_task([] { vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUlpuart, kLogBaud); });
    log_line("nowhere");
    EXPECT_TRUE(terminal.received.empty());
    EXPECT_FALSE(ulp_uart_clocked());
}

TEST_F(HalSerialControl, LogLinesReachTheLogPortAtItsRate) {
    UartTestPeer terminal(VexaChipUartUlp);
    start_owner();
    in_task([] { vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUlpuart, kLogBaud); });
    EXPECT_EQ(vexa_chip_uart_baud(VexaChipUartUlp), kLogBaud);
    log_line("hello, log port");
    const std::string got = text(terminal.received);
    EXPECT_NE(got.find("[I][Test] \x1b[0mhello, log port\r\n"), std::string::npos) << got;
    // Polled and back to back: 7812.5 cycles per character.
    EXPECT_NEAR(double(terminal.received_at.back() - terminal.received_at.front()),
                (terminal.received.size() - 1) * 7812.5, 2 * terminal.received.size() * 180.0);

    // Off: the port is switched off and lines go nowhere; 9,600 baud is accepted.
    terminal.received.clear();
    in_task([] { vexa_hal_serial_control_set_logging_config(VexaHalSerialIdMax, kLogBaud); });
    EXPECT_FALSE(ulp_uart_clocked());
    log_line("switched off");
    EXPECT_TRUE(terminal.received.empty());
    in_task([] { vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUlpuart, 9600); });
    EXPECT_EQ(vexa_chip_uart_baud(VexaChipUartUlp), 9600u);
    log_line("slow");
    EXPECT_NE(text(terminal.received).find("slow\r\n"), std::string::npos);
}

TEST_F(HalSerialControl, AUserTakesTheLogPortAndTheLogComesBackOnRelease) {
    UartTestPeer terminal(VexaChipUartUlp);
    start_owner();
    static VexaHalSerialHandle* taken;
    in_task([] {
        vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUlpuart, kLogBaud);
        taken = vexa_hal_serial_control_acquire(VexaHalSerialIdUlpuart);
    });
    ASSERT_NE(taken, nullptr);
    EXPECT_FALSE(ulp_uart_clocked());  // left de-initialised for its new owner
    log_line("not on the port");
    EXPECT_TRUE(terminal.received.empty());

    // The owner uses the port itself; a new setting for the log is only remembered meanwhile.
    in_task([] {
        vexa_hal_serial_init(taken, 57600);
        vexa_hal_serial_tx(taken, reinterpret_cast<const uint8_t*>("mine"), 4, 100);
        vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUlpuart, 115200);
    });
    log_line("still not");
    EXPECT_EQ(text(terminal.received), "mine");
    EXPECT_EQ(vexa_chip_uart_baud(VexaChipUartUlp), 57600u);

    terminal.received.clear();
    in_task([] { vexa_hal_serial_control_release(taken); });
    EXPECT_EQ(vexa_chip_uart_baud(VexaChipUartUlp), 115200u);
    log_line("back");
    const std::string got = text(terminal.received);
    EXPECT_NE(got.find("back\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("not"), std::string::npos) << got;
}

}  // namespace
