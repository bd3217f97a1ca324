/* A thin driver for uDMA0: one basic transfer per channel, started by the peripheral's DMA request,
 * and a per-channel completion callback called from the uDMA0 interrupt. */
#ifndef VEXA_HAL_DMA_H
#define VEXA_HAL_DMA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Channel numbers are fixed by the peripherals' request lines. */
typedef uint8_t VexaHalDmaChannel;
enum {
    VexaHalDmaChannelSrcUsart0 = 24,
    VexaHalDmaChannelDstUsart0 = 25,
    VexaHalDmaChannelSrcUart1 = 26,
    VexaHalDmaChannelDstUart1 = 27,
    VexaHalDmaChannelMax = 32,
};

typedef uint8_t VexaHalDmaTransferType;
enum {
    VexaHalDmaTransferTypeStop = 0,
    VexaHalDmaTransferTypeSimple = 1,
    VexaHalDmaTransferTypeAuto = 2,
    VexaHalDmaTransferTypePingPong = 3,
    VexaHalDmaTransferTypeMemScatterGather = 4,
    VexaHalDmaTransferTypeMemAltScatterGather = 5,
    VexaHalDmaTransferTypePeriScatterGather = 6,
};

typedef uint8_t VexaHalDmaDataWidth;
enum {
    VexaHalDmaDataWidth8 = 0,
    VexaHalDmaDataWidth16 = 1,
    VexaHalDmaDataWidth32 = 2,
};

typedef uint8_t VexaHalDmaAddressIncrement;
enum {
    VexaHalDmaAddressIncrement8 = 0,
    VexaHalDmaAddressIncrement16 = 1,
    VexaHalDmaAddressIncrement32 = 2,
    VexaHalDmaAddressIncrementNone = 3,
};

/* One transfer of `count` items (1 to 1024). */
typedef struct {
    uint32_t src_address;
    uint32_t dst_address;
    uint32_t count;
    VexaHalDmaTransferType type;
    VexaHalDmaDataWidth src_width;
    VexaHalDmaAddressIncrement src_increment;
    VexaHalDmaDataWidth dst_width;
    VexaHalDmaAddressIncrement dst_increment;
} VexaHalDmaTransfer;

/* The controller's channel control word. */
typedef struct {
    uint32_t transfer_type : 3;
    uint32_t next_burst : 1;
    uint32_t transfer_count : 10; /* items minus one */
    uint32_t arbitr_size : 4;
    uint32_t src_protect : 3;
    uint32_t dst_protect : 3;
    uint32_t src_width : 2;
    uint32_t src_increment : 2;
    uint32_t dst_width : 2;
    uint32_t dst_increment : 2;
} VexaHalDmaChannelConfig;

/* A descriptor as the controller reads it. */
typedef struct {
    uint32_t src_end_addr; /* address of the last source item */
    uint32_t dst_end_addr; /* address of the last destination item */
    VexaHalDmaChannelConfig config;
    uint32_t unused;
} VexaHalDmaDescriptor;

typedef void (*VexaHalDmaCallback)(void* context);

/* Switches the uDMA clock on and sets the controller up with its descriptor table. Before the
 * scheduler. */
void vexa_hal_dma_init_early(void);

/* Stores the completion callback of a channel (NULL clears it); called from the thread that owns the
 * channel, before the transfer is programmed. Crashes for a channel above 31. */
void vexa_hal_dma_set_callback(VexaHalDmaChannel channel, VexaHalDmaCallback callback, void* context);

/* Programs and enables a channel for one transfer, which starts with the peripheral's request. Crashes
 * for a channel above 31 and a NULL transfer; count must be 1 to 1024. */
void vexa_hal_dma_init_channel(VexaHalDmaChannel channel, const VexaHalDmaTransfer* transfer);

#ifdef __cplusplus
}
#endif

#endif
