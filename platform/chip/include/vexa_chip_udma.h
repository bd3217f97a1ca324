/* The uDMA0 controller as peripheral models see it: each channel has a request line that its
 * peripheral raises while it can take (transmit) or give (receive) an item. While a channel is enabled
 * and its line is raised, the controller moves items (2^arbitration size per arbitration) from the
 * channel's descriptor; when the count is done it disables the channel, sets its done bit and raises
 * the uDMA0 interrupt. Items to and from a peripheral go through its registers, so a peripheral may
 * lower its line from inside its register handler. */
#ifndef VEXA_CHIP_UDMA_H
#define VEXA_CHIP_UDMA_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the level of a channel's request line (channel 0 to 31). Any thread; takes the chip lock. */
void vexa_chip_udma_request(uint32_t channel, bool active);

#ifdef __cplusplus
}
#endif

#endif
