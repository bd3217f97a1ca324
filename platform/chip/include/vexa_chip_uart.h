/* The board's side of the chip's three UARTs: each port has a wire to one peer (the host on USART0, a
 * terminal on the log port). A byte takes its frame's bit times at the port's baud rate in each
 * direction, on the simulated clock; the peer always runs at the port's rate and format.
 *
 * No byte is ever lost on a wire: the peer starts a byte towards the chip only while the port's receive
 * FIFO has room for it, and on USART0 only while the port asserts RTS (the host obeys the flow control
 * lines; with flow control off the RTS pin is not driven and the host holds back). The peer's ready
 * line is the port's CTS input: while automatic flow control is on, USART0 starts no byte while it is
 * off. */
#ifndef VEXA_CHIP_UART_H
#define VEXA_CHIP_UART_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t VexaChipUart;
enum {
    VexaChipUartUsart0 = 0,
    VexaChipUartUart1 = 1,
    VexaChipUartUlp = 2,
    VexaChipUartCount = 3,
};

/* The peer's half of a wire. Both calls run on the core in host scope with the chip lock held: they may
 * call the vexa_chip_uart_peer_* functions below, nothing else of the chip. */
typedef struct {
    /* A byte has arrived from the port. */
    void (*receive)(void* context, uint8_t byte);
    /* The port can take a byte now: write the next one and return true, or return false when there is
     * none (then call vexa_chip_uart_peer_kick once there is). */
    bool (*transmit)(void* context, uint8_t* byte);
} VexaChipUartPeer;

/* Attaches the peer of a port (NULL detaches it: bytes the port sends are then lost in the open
 * connector and nothing arrives). The peer and its context must outlive the attachment. Any thread. */
void vexa_chip_uart_connect(VexaChipUart port, const VexaChipUartPeer* peer, void* context);

/* The peer has bytes to send again: the port asks for them as soon as it can take them. Any thread. */
void vexa_chip_uart_peer_kick(VexaChipUart port);

/* The peer's ready line towards the port's CTS input (ready after reset). Any thread. */
void vexa_chip_uart_peer_set_ready(VexaChipUart port, bool ready);

/* The port's RTS output as the peer sees it. Any thread. */
bool vexa_chip_uart_rts(VexaChipUart port);

/* Puts the byte on the port's transmit wire and everything in its transmit FIFO through to the peer at
 * once, CTS or not: for the halt, after which no time passes. Any thread. */
void vexa_chip_uart_flush(VexaChipUart port);

/* The port's baud rate from its divisor at the 180 MHz UART clock, rounded down; 0 while the divisor
 * is 0. Any thread. */
uint32_t vexa_chip_uart_baud(VexaChipUart port);

#ifdef __cplusplus
}
#endif

#endif
