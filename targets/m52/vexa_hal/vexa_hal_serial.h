/* The chip's three UARTs: USART0 (host link), UART1 (opened by nothing) and the ULP UART (log port).
 * 8N1 framing, FIFOs, a fractional baud-rate divisor, RTS/CTS, and transfers by polling or by DMA with
 * completion events. A port is used only through the handle its owner hands out; nothing here locks. */
#ifndef VEXA_HAL_SERIAL_H
#define VEXA_HAL_SERIAL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t VexaHalSerialId;
enum {
    VexaHalSerialIdUsart0 = 0,
    VexaHalSerialIdUart1 = 1,
    VexaHalSerialIdUlpuart = 2,
    VexaHalSerialIdMax = 3,
};

typedef uint8_t VexaHalSerialDirection;
enum {
    VexaHalSerialDirectionNone = 0,
    VexaHalSerialDirectionTx = 1,
    VexaHalSerialDirectionRx = 2,
    VexaHalSerialDirectionTxRx = 3,
};

/* One port; the serial-port owner holds the three handles and maintains in_use. */
typedef struct {
    VexaHalSerialId id;
    bool in_use;
} VexaHalSerialHandle;

typedef uint8_t VexaHalSerialHwFlowControl;
enum {
    VexaHalSerialHwFlowControlNone = 0,
    VexaHalSerialHwFlowControlRtsCts = 1,
};

/* Receive events, a flag set. */
typedef uint8_t VexaHalSerialRxEvent;
enum {
    VexaHalSerialRxEventData = 1, /* a DMA reception finished, or received bytes wait */
    VexaHalSerialRxEventIdle = 2, /* bytes wait and the line went quiet */
    VexaHalSerialRxEventBreak = 4,
    VexaHalSerialRxEventFrameError = 8,
    VexaHalSerialRxEventNoiseError = 16, /* never raised */
    VexaHalSerialRxEventOverrunError = 32,
};

typedef uint8_t VexaHalSerialTxEvent;
enum {
    VexaHalSerialTxEventComplete = 1, /* a DMA transmission finished */
};

/* Called in interrupt context: short and interrupt-safe. */
typedef void (*VexaHalSerialRxCallback)(VexaHalSerialHandle* handle, VexaHalSerialRxEvent event,
                                        void* context);
typedef void (*VexaHalSerialTxCallback)(VexaHalSerialHandle* handle, VexaHalSerialTxEvent event,
                                        void* context);

/* Powers, clocks and routes the port and sets it to baud, 8N1, FIFOs on, no flow control, both FIFOs
 * emptied. Crashes for a NULL handle, an unknown id ("Invalid serial id") and a port that is already
 * initialised. The rate is not checked; keep to the supported range. */
void vexa_hal_serial_init(VexaHalSerialHandle* handle, uint32_t baud);

/* FIFOs off, clock gates off, the port not initialised; callbacks and pins stay as they are. */
void vexa_hal_serial_deinit(VexaHalSerialHandle* handle);

/* True for 9,600 to 11,250,000 baud. */
bool vexa_hal_serial_is_baud_rate_supported(VexaHalSerialHandle* handle, uint32_t baud);

/* Programs the divisor for baud at SystemCoreClock (a rate of 0 crashes). */
void vexa_hal_serial_set_baud_rate(VexaHalSerialHandle* handle, uint32_t baud);

/* Crashes ("Fatal Error") for a value above 1. RTS/CTS pins are routed on USART0 only. */
void vexa_hal_serial_set_hw_flow_control(VexaHalSerialHandle* handle,
                                         VexaHalSerialHwFlowControl flow_control);

/* Store the callback and its context; NULL removes it. Not while a transfer of the port is in flight. */
void vexa_hal_serial_set_tx_callback(VexaHalSerialHandle* handle, VexaHalSerialTxCallback callback,
                                     void* context);
void vexa_hal_serial_set_rx_callback(VexaHalSerialHandle* handle, VexaHalSerialRxCallback callback,
                                     void* context);

/* Polled transmit within one overall time limit (VexaWaitForever: none; a finite limit must be below
 * 23,861 ms). Spins in the caller's thread. Returns the bytes placed in the transmit FIFO; fewer than
 * size when the time ran out, also while the peer holds CTS off. */
size_t vexa_hal_serial_tx(VexaHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms);

/* Waits until the transmit FIFO is empty (the last character may still be on the wire); false when the
 * time ran out first. A timeout of 0 returns false. There is no forever value. */
bool vexa_hal_serial_tx_wait_complete(VexaHalSerialHandle* handle, uint32_t timeout_ms);

/* True when the receive FIFO holds a byte. */
bool vexa_hal_serial_rx_available(VexaHalSerialHandle* handle);

/* One byte from the receive FIFO; call only after vexa_hal_serial_rx_available. */
uint8_t vexa_hal_serial_rx(VexaHalSerialHandle* handle);

/* Starts a DMA transmission of 1 to 1024 bytes and returns at once; its end is reported to the transmit
 * callback. The buffer must stay valid until then. The ULP UART has no DMA (crashes). */
void vexa_hal_serial_dma_tx(VexaHalSerialHandle* handle, const uint8_t* buffer, size_t size);

/* Starts a DMA reception of exactly 1 to 1024 bytes and returns at once; its end is reported to the
 * receive callback as VexaHalSerialRxEventData. Bytes that arrive after it stay in the FIFO. */
void vexa_hal_serial_dma_rx_start(VexaHalSerialHandle* handle, uint8_t* buffer, size_t size);

/* Empties the transmit FIFO, the receive FIFO or both. The receive side gives up after 10 ms of a
 * peer that keeps sending. */
void vexa_hal_serial_clear(VexaHalSerialHandle* handle, VexaHalSerialDirection direction);

#ifdef __cplusplus
}
#endif

#endif
