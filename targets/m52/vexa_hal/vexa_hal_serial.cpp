#include "vexa_hal_serial.h"

#include "core/check.h"
#include "core/common.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_clock.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_reg.h"
#include "vexa_hal_resources.h"

namespace {

constexpr uint32_t kMinBaud = 9600;
constexpr uint32_t kMaxBaud = 11250000;
constexpr size_t kMaxDmaSize = 1024;
constexpr uint16_t kNoDmaChannel = 0xFFFF;
// FIFOs on, DMA mode 1, receive trigger at one character, transmit trigger at empty. The register is
// write-only, so a FIFO reset writes this value with the reset bit added.
constexpr uint32_t kFifoControl = VEXA_CHIP_UART_FCR_FIFOE | VEXA_CHIP_UART_FCR_DMAM;
// A peer that keeps sending refills the receive FIFO while it is being reset.
constexpr uint32_t kRxClearLimitUs = 10000;
constexpr uint32_t kModemRtsCts = VEXA_CHIP_UART_MCR_RTS | VEXA_CHIP_UART_MCR_AFCE;
constexpr uint8_t kUsart0ClockSource = 1;
constexpr uint8_t kUart1ClockSource = 1;
constexpr uint8_t kUlpUartClockSource = 6;

struct VexaHalSerial {
    VexaHalSerialHandle* handle;  // NULL while the port is not initialised
    VexaHalSerialRxCallback rx_callback;
    VexaHalSerialTxCallback tx_callback;
    void* rx_callback_context;
    void* tx_callback_context;
};

struct VexaHalSerialResources {
    uint32_t periph;  // the register block
    uint16_t dma_rx_channel;
    uint16_t dma_tx_channel;
    uint32_t irqn;
};

VexaHalSerial vexa_hal_serial[VexaHalSerialIdMax];

const VexaHalSerialResources vexa_hal_serial_resources[VexaHalSerialIdMax] = {
    {VEXA_CHIP_USART0_BASE, VexaHalDmaChannelSrcUsart0, VexaHalDmaChannelDstUsart0, VEXA_CHIP_IRQ_USART0},
    {VEXA_CHIP_UART1_BASE, VexaHalDmaChannelSrcUart1, VexaHalDmaChannelDstUart1, VEXA_CHIP_IRQ_UART1},
    {VEXA_CHIP_ULP_UART_BASE, kNoDmaChannel, kNoDmaChannel, VEXA_CHIP_IRQ_ULP_UART},
};

// The port of a handle; a NULL handle or an unknown id breaks the contract.
VexaHalSerial& serial_of(VexaHalSerialHandle* handle) {
    vexa_check(handle != nullptr && handle->id < VexaHalSerialIdMax);
    return vexa_hal_serial[handle->id];
}

uint32_t reg(VexaHalSerialHandle* handle, uint32_t offset) {
    return vexa_hal_serial_resources[handle->id].periph + offset;
}

uint32_t usr(VexaHalSerialHandle* handle) {
    return vexa_hal_reg_read(reg(handle, VEXA_CHIP_UART_USR));
}

uint32_t bus_address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A cycle-counter timer of timeout_ms; the counter's range limits it to 23,860 ms at 180 MHz.
VexaHalCortexTimer timer_ms(uint32_t timeout_ms) {
    vexa_check(timeout_ms <= UINT32_MAX / 1000);
    return vexa_hal_cortex_timer_get(timeout_ms * 1000);
}

// Switches a USART clock multiplexer in clock configuration register 2 and waits for the switch.
void select_usart_clock(uint32_t select_shift, uint32_t divider_shift, uint32_t switched_bit,
                        uint32_t source) {
    const uint32_t config = VEXA_CHIP_M4CLK_BASE + VEXA_CHIP_M4CLK_CONFIG_REG2;
    vexa_hal_reg_modify(config, VEXA_CHIP_USART_CLK_SEL_MASK << select_shift, source << select_shift);
    while (!(vexa_hal_reg_read(VEXA_CHIP_M4CLK_BASE + VEXA_CHIP_M4CLK_PLL_STAT_REG) & switched_bit)) {
    }
    vexa_hal_reg_modify(config, VEXA_CHIP_USART_CLK_DIV_MASK << divider_shift, 0);
}

void power_usart0() {
    vexa_hal_bus_enable(VexaHalBusUSART1_PCLK);
    vexa_hal_bus_enable(VexaHalBusUSART1_SCLK);
    select_usart_clock(VEXA_CHIP_USART0_CLK_SEL_SHIFT, VEXA_CHIP_USART0_CLK_DIV_SHIFT,
                       VEXA_CHIP_PLL_STAT_USART0_CLK_SWITCHED, kUsart0ClockSource);
    vexa_hal_gpio_init_ex(&gpio_usart0_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn2USART0_RX);
    vexa_hal_gpio_init_ex(&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn2USART0_TX);
}

void power_uart1() {
    vexa_hal_bus_enable(VexaHalBusUSART2_PCLK);
    vexa_hal_bus_enable(VexaHalBusUSART2_SCLK);
    select_usart_clock(VEXA_CHIP_UART1_CLK_SEL_SHIFT, VEXA_CHIP_UART1_CLK_DIV_SHIFT,
                       VEXA_CHIP_PLL_STAT_UART1_CLK_SWITCHED, kUart1ClockSource);
    vexa_hal_gpio_init_ex(&gpio_uart1_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_8);
    vexa_hal_gpio_init_ex(&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_11);
    vexa_hal_gpio_init_ex(&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn6UART1_RX);
    vexa_hal_gpio_init_ex(&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn9UART1_TX);
}

void power_ulp_uart() {
    vexa_hal_bus_enable(VexaHalBusUlpPCLK_UART);
    vexa_hal_bus_enable(VexaHalBusUlpSCLK_UART);
    vexa_hal_bus_enable(VexaHalBusULPSS_CLK);
    vexa_hal_reg_modify(VEXA_CHIP_ULPCLK_CONFIG_REG,
                        VEXA_CHIP_ULP_UART_CLK_SEL_MASK << VEXA_CHIP_ULP_UART_CLK_SEL_SHIFT,
                        uint32_t{kUlpUartClockSource} << VEXA_CHIP_ULP_UART_CLK_SEL_SHIFT);
    vexa_hal_reg_clear_bits(VEXA_CHIP_M4CLK_BASE + VEXA_CHIP_M4CLK_CONFIG_REG4,
                            VEXA_CHIP_ULP_UART_M4_CLK_MASK);
    vexa_hal_gpio_init_ex(&gpio_ulp_uart_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn9ULPPERH_ON_SOC_GPIO_2);
    vexa_hal_gpio_init_ex(&gpio_ulp_uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn9ULPPERH_ON_SOC_GPIO_3);
    vexa_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, GpioAltFn3ULP_UART_RX);
    vexa_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, GpioAltFn3ULP_UART_TX);
}

void dma_tx_complete(void* context) {
    auto* handle = static_cast<VexaHalSerialHandle*>(context);
    const VexaHalSerial& serial = vexa_hal_serial[handle->id];
    if (serial.tx_callback != nullptr) {
        serial.tx_callback(handle, VexaHalSerialTxEventComplete, serial.tx_callback_context);
    }
}

void dma_rx_complete(void* context) {
    auto* handle = static_cast<VexaHalSerialHandle*>(context);
    const VexaHalSerial& serial = vexa_hal_serial[handle->id];
    if (serial.rx_callback != nullptr) {
        serial.rx_callback(handle, VexaHalSerialRxEventData, serial.rx_callback_context);
    }
}

void check_dma_request(VexaHalSerialHandle* handle, const void* buffer, size_t size) {
    serial_of(handle);
    vexa_check(buffer != nullptr);
    vexa_check(size != 0 && size <= kMaxDmaSize);
}

// One 8-bit Simple transfer between memory and the port's data register. The ULP UART has no channel:
// its 0xFFFF does not fit a channel number and the DMA layer refuses it.
void start_dma(uint16_t channel, void (*complete)(void*), VexaHalSerialHandle* handle, uint32_t src,
               VexaHalDmaAddressIncrement src_increment, uint32_t dst,
               VexaHalDmaAddressIncrement dst_increment, size_t size) {
    const auto dma_channel = static_cast<VexaHalDmaChannel>(channel);
    vexa_hal_dma_set_callback(dma_channel, complete, handle);
    const VexaHalDmaTransfer transfer{src,
                                      dst,
                                      static_cast<uint32_t>(size),
                                      VexaHalDmaTransferTypeSimple,
                                      VexaHalDmaDataWidth8,
                                      src_increment,
                                      VexaHalDmaDataWidth8,
                                      dst_increment};
    vexa_hal_dma_init_channel(dma_channel, &transfer);
}

// The interrupt identities of a port whose UART interrupts are on; the receive callback must take the
// bytes out of the FIFO.
void serve_interrupt(VexaHalSerialId id) {
    VexaHalSerial& serial = vexa_hal_serial[id];
    const uint32_t base = vexa_hal_serial_resources[id].periph;
    for (;;) {
        VexaHalSerialRxEvent event;
        switch (vexa_hal_reg_read(base + VEXA_CHIP_UART_IIR) & VEXA_CHIP_UART_IIR_ID_MASK) {
            case VEXA_CHIP_UART_IIR_NONE:
                return;
            case VEXA_CHIP_UART_IIR_RX_DATA:
                event = VexaHalSerialRxEventData;
                break;
            case VEXA_CHIP_UART_IIR_CHAR_TIMEOUT:
                event = VexaHalSerialRxEventIdle;
                break;
            case VEXA_CHIP_UART_IIR_RX_LINE_STATUS: {
                const uint32_t status = vexa_hal_reg_read(base + VEXA_CHIP_UART_LSR);
                event = 0;
                if (status & VEXA_CHIP_UART_LSR_OE) event |= VexaHalSerialRxEventOverrunError;
                if (status & VEXA_CHIP_UART_LSR_FE) event |= VexaHalSerialRxEventFrameError;
                if (status & VEXA_CHIP_UART_LSR_BI) event |= VexaHalSerialRxEventBreak;
                break;
            }
            default:
                vexa_crash(VEXA_CRASH_MESSAGE_FATAL);
        }
        if (serial.rx_callback != nullptr)
            serial.rx_callback(serial.handle, event, serial.rx_callback_context);
    }
}

}  // namespace

extern "C" {

void vexa_hal_serial_init(VexaHalSerialHandle* handle, uint32_t baud) {
    vexa_check(handle != nullptr);
    if (handle->id >= VexaHalSerialIdMax) vexa_crash("Invalid serial id");
    VexaHalSerial& serial = vexa_hal_serial[handle->id];
    vexa_check(serial.handle == nullptr);
    serial.handle = handle;
    switch (handle->id) {
        case VexaHalSerialIdUsart0:
            power_usart0();
            break;
        case VexaHalSerialIdUart1:
            power_uart1();
            break;
        default:
            power_ulp_uart();
            break;
    }
    vexa_hal_serial_set_baud_rate(handle, baud);
    vexa_hal_reg_write(reg(handle, VEXA_CHIP_UART_FCR), kFifoControl);
    vexa_hal_serial_set_hw_flow_control(handle, VexaHalSerialHwFlowControlNone);
    vexa_hal_serial_clear(handle, VexaHalSerialDirectionTxRx);
}

void vexa_hal_serial_deinit(VexaHalSerialHandle* handle) {
    vexa_check(handle != nullptr);
    if (handle->id >= VexaHalSerialIdMax) vexa_crash("Invalid serial id");
    vexa_hal_reg_write(reg(handle, VEXA_CHIP_UART_FCR), kFifoControl & ~VEXA_CHIP_UART_FCR_FIFOE);
    switch (handle->id) {
        case VexaHalSerialIdUsart0:
            vexa_hal_bus_disable(VexaHalBusUSART1_PCLK);
            vexa_hal_bus_disable(VexaHalBusUSART1_SCLK);
            break;
        case VexaHalSerialIdUart1:
            vexa_hal_bus_disable(VexaHalBusUSART2_PCLK);
            vexa_hal_bus_disable(VexaHalBusUSART2_SCLK);
            break;
        default:
            vexa_hal_bus_disable(VexaHalBusULPSS_CLK);
            vexa_hal_bus_disable(VexaHalBusUlpSCLK_UART);
            vexa_hal_bus_disable(VexaHalBusUlpPCLK_UART);
            break;
    }
    vexa_hal_serial[handle->id].handle = nullptr;
}

bool vexa_hal_serial_is_baud_rate_supported(VexaHalSerialHandle* handle, uint32_t baud) {
    vexa_check(handle != nullptr);
    return baud >= kMinBaud && baud <= kMaxBaud;
}

// d counts the divisor in 64ths: baud = clock / (16 * d / 64).
void vexa_hal_serial_set_baud_rate(VexaHalSerialHandle* handle, uint32_t baud) {
    serial_of(handle);
    vexa_check(baud != 0);
    const uint32_t d = SystemCoreClock * 4 / baud;
    vexa_hal_reg_write(reg(handle, VEXA_CHIP_UART_LCR), VEXA_CHIP_UART_LCR_DLAB);
    vexa_hal_reg_write(reg(handle, VEXA_CHIP_UART_DLL), (d >> 6) & 0xFFu);
    vexa_hal_reg_write(reg(handle, VEXA_CHIP_UART_DLH), d >> 14);
    vexa_hal_reg_write(reg(handle, VEXA_CHIP_UART_DLF), d & VEXA_CHIP_UART_DLF_MASK);
    vexa_hal_reg_write(reg(handle, VEXA_CHIP_UART_LCR), VEXA_CHIP_UART_LCR_8N1);
}

void vexa_hal_serial_set_hw_flow_control(VexaHalSerialHandle* handle,
                                         VexaHalSerialHwFlowControl flow_control) {
    vexa_check(handle != nullptr);
    if (handle->id >= VexaHalSerialIdMax || flow_control > VexaHalSerialHwFlowControlRtsCts) {
        vexa_crash(VEXA_CRASH_MESSAGE_FATAL);
    }
    const bool on = flow_control == VexaHalSerialHwFlowControlRtsCts;
    vexa_hal_reg_write(reg(handle, VEXA_CHIP_UART_MCR), on ? kModemRtsCts : 0);
    if (handle->id != VexaHalSerialIdUsart0) return;
    if (on) {
        vexa_hal_gpio_init_ex(&gpio_usart0_cts, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                              GpioAltFn2USART0_CTS);
        vexa_hal_gpio_init_ex(&gpio_usart0_rts, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                              GpioAltFn2USART0_RTS);
    } else {
        vexa_hal_gpio_init_ex(&gpio_usart0_cts, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
        vexa_hal_gpio_init_ex(&gpio_usart0_rts, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
    }
}

void vexa_hal_serial_set_tx_callback(VexaHalSerialHandle* handle, VexaHalSerialTxCallback callback,
                                     void* context) {
    VexaHalSerial& serial = serial_of(handle);
    serial.tx_callback = callback;
    serial.tx_callback_context = context;
}

void vexa_hal_serial_set_rx_callback(VexaHalSerialHandle* handle, VexaHalSerialRxCallback callback,
                                     void* context) {
    VexaHalSerial& serial = serial_of(handle);
    serial.rx_callback = callback;
    serial.rx_callback_context = context;
}

// The timer is tested in every wait for room, so a peer that holds CTS off cannot keep a finite call
// here for longer than its limit.
size_t vexa_hal_serial_tx(VexaHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms) {
    serial_of(handle);
    vexa_check(buffer != nullptr);
    vexa_check(size != 0);
    const bool forever = timeout_ms == VexaWaitForever;
    const VexaHalCortexTimer timer = forever ? VexaHalCortexTimer{} : timer_ms(timeout_ms);
    const uint32_t data = reg(handle, VEXA_CHIP_UART_THR);
    size_t written = 0;
    for (; written < size; ++written) {
        for (;;) {
            if (!forever && vexa_hal_cortex_timer_is_expired(timer)) return written;
            if (usr(handle) & VEXA_CHIP_UART_USR_TFNF) break;
        }
        vexa_hal_reg_write(data, buffer[written]);
    }
    return written;
}

bool vexa_hal_serial_tx_wait_complete(VexaHalSerialHandle* handle, uint32_t timeout_ms) {
    serial_of(handle);
    const VexaHalCortexTimer timer = timer_ms(timeout_ms);
    for (;;) {
        if (vexa_hal_cortex_timer_is_expired(timer)) return false;
        if (usr(handle) & VEXA_CHIP_UART_USR_TFE) return true;
    }
}

bool vexa_hal_serial_rx_available(VexaHalSerialHandle* handle) {
    serial_of(handle);
    return (usr(handle) & VEXA_CHIP_UART_USR_RFNE) != 0;
}

uint8_t vexa_hal_serial_rx(VexaHalSerialHandle* handle) {
    serial_of(handle);
    return static_cast<uint8_t>(vexa_hal_reg_read(reg(handle, VEXA_CHIP_UART_RBR)));
}

void vexa_hal_serial_dma_tx(VexaHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    check_dma_request(handle, buffer, size);
    start_dma(vexa_hal_serial_resources[handle->id].dma_tx_channel, dma_tx_complete, handle,
              bus_address(buffer), VexaHalDmaAddressIncrement8, reg(handle, VEXA_CHIP_UART_THR),
              VexaHalDmaAddressIncrementNone, size);
}

void vexa_hal_serial_dma_rx_start(VexaHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    check_dma_request(handle, buffer, size);
    start_dma(vexa_hal_serial_resources[handle->id].dma_rx_channel, dma_rx_complete, handle,
              reg(handle, VEXA_CHIP_UART_RBR), VexaHalDmaAddressIncrementNone, bus_address(buffer),
              VexaHalDmaAddressIncrement8, size);
}

void vexa_hal_serial_clear(VexaHalSerialHandle* handle, VexaHalSerialDirection direction) {
    serial_of(handle);
    const uint32_t fifo_control = reg(handle, VEXA_CHIP_UART_FCR);
    if (direction & VexaHalSerialDirectionTx) {
        vexa_hal_reg_write(fifo_control, kFifoControl | VEXA_CHIP_UART_FCR_XFIFOR);
        while (!(usr(handle) & VEXA_CHIP_UART_USR_TFE)) {
        }
    }
    if (direction & VexaHalSerialDirectionRx) {
        // Each pass resets again: a byte may land between the reset and the status read.
        const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(kRxClearLimitUs);
        for (;;) {
            vexa_hal_reg_write(fifo_control, kFifoControl | VEXA_CHIP_UART_FCR_RFIFOR);
            if (!(usr(handle) & VEXA_CHIP_UART_USR_RFNE)) break;
            if (vexa_hal_cortex_timer_is_expired(timer)) break;
        }
    }
}

void IRQ012_Handler(void) {
    serve_interrupt(VexaHalSerialIdUlpuart);
}

void IRQ038_Handler(void) {
    serve_interrupt(VexaHalSerialIdUsart0);
}

void IRQ039_Handler(void) {
    serve_interrupt(VexaHalSerialIdUart1);
}

}  // extern "C"
