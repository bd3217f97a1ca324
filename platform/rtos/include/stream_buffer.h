/*
 * Stream buffers: a byte ring for one writer and one reader. A blocked reader wakes once the trigger
 * level of bytes is available (or on timeout); a blocked writer waits for room for
 * min(length, capacity) bytes, then writes what fits. Each blocks on the buffer itself, never on a
 * task notification.
 */
#ifndef STREAM_BUFFER_H
#define STREAM_BUFFER_H

#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct StreamBufferDef_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

/* Capacity exactly xBufferSizeBytes; pucStreamBufferStorageArea holds xBufferSizeBytes + 1 bytes.
 * Trigger level 0 counts as 1; above the size it asserts. The handle is pxStaticStreamBuffer. */
StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                      BaseType_t xIsMessageBuffer,
                                                      uint8_t* const pucStreamBufferStorageArea,
                                                      StaticStreamBuffer_t* const pxStaticStreamBuffer);
#define xStreamBufferCreateStatic(xBufferSizeBytes, xTriggerLevelBytes, pucStreamBufferStorageArea, \
                                  pxStaticStreamBuffer)                                             \
    xStreamBufferGenericCreateStatic((xBufferSizeBytes), (xTriggerLevelBytes), pdFALSE,             \
                                     (pucStreamBufferStorageArea), (pxStaticStreamBuffer))
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer);
/* Returns the bytes written (less than asked on timeout or when the data does not fit). */
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                size_t xDataLengthBytes, BaseType_t* pxHigherPriorityTaskWoken);
/* Returns at once with what is there; when empty, waits for the trigger level (or the timeout).
 * Returns the bytes read, 0 on timeout. */
size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                   size_t xBufferLengthBytes, BaseType_t* pxHigherPriorityTaskWoken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer);
/* pdPASS, or pdFAIL (nothing changed) when a task is blocked on the buffer. */
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer);
/* pdFAIL when the level is above the capacity. */
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel);

#ifdef __cplusplus
}
#endif

#endif /* STREAM_BUFFER_H */
