// Stream buffers: a byte ring with one spare byte (capacity = size), a trigger level for a blocked
// reader, and waiting lists of their own (no task notification is used).
#include "stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "kernel_i.h"
#include "vexa_sim_context.h"

namespace vexa_kernel {
namespace {

constexpr uint32_t kStreamBufferMagic = 0x53545242U;

struct StreamBuffer {
    uint32_t magic;
    uint8_t* ring;  // caller's storage of capacity + 1 bytes
    size_t ring_size;
    size_t head;  // next byte to read
    size_t tail;  // next byte to write
    size_t trigger;
    List readers;
    List writers;
};

StreamBuffer* buffer_of(StreamBufferHandle_t handle) {
    StreamBuffer* buffer =
        object_of<StreamBuffer>(reinterpret_cast<StaticStreamBuffer_t*>(handle), kTagStreamBuffer);
    configASSERT(buffer->magic == kStreamBufferMagic);
    return buffer;
}

size_t available(const StreamBuffer* buffer) {
    return (buffer->tail + buffer->ring_size - buffer->head) % buffer->ring_size;
}

size_t capacity(const StreamBuffer* buffer) {
    return buffer->ring_size - 1;
}

size_t space(const StreamBuffer* buffer) {
    return capacity(buffer) - available(buffer);
}

size_t write_bytes(StreamBuffer* buffer, const uint8_t* data, size_t length) {
    size_t count = std::min(length, space(buffer));
    size_t first = std::min(count, buffer->ring_size - buffer->tail);
    std::memcpy(buffer->ring + buffer->tail, data, first);
    std::memcpy(buffer->ring, data + first, count - first);
    buffer->tail = (buffer->tail + count) % buffer->ring_size;
    return count;
}

size_t read_bytes(StreamBuffer* buffer, uint8_t* data, size_t length) {
    size_t count = std::min(length, available(buffer));
    size_t first = std::min(count, buffer->ring_size - buffer->head);
    std::memcpy(data, buffer->ring + buffer->head, first);
    std::memcpy(data + first, buffer->ring, count - first);
    buffer->head = (buffer->head + count) % buffer->ring_size;
    return count;
}

// After a write: a blocked reader wakes once the trigger level is there.
Task* wake_reader(StreamBuffer* buffer, size_t written) {
    if (written == 0 || available(buffer) < buffer->trigger) {
        return nullptr;
    }
    return wake_first(&buffer->readers);
}

Task* wake_writer(StreamBuffer* buffer, size_t read) {
    return read != 0 ? wake_first(&buffer->writers) : nullptr;
}

}  // namespace
}  // namespace vexa_kernel

using namespace vexa_kernel;

extern "C" StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes, size_t xTriggerLevelBytes, BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea, StaticStreamBuffer_t* const pxStaticStreamBuffer) {
    enter_thread();
    configASSERT(xIsMessageBuffer == pdFALSE);
    configASSERT(pucStreamBufferStorageArea != nullptr && pxStaticStreamBuffer != nullptr);
    configASSERT(xBufferSizeBytes > 0);
    configASSERT(xTriggerLevelBytes <= xBufferSizeBytes);
    StreamBuffer* buffer;
    {
        VexaSimHostScope host;
        buffer = new StreamBuffer{};
    }
    buffer->magic = kStreamBufferMagic;
    buffer->ring = pucStreamBufferStorageArea;
    buffer->ring_size = xBufferSizeBytes + 1;
    buffer->trigger = std::max<size_t>(xTriggerLevelBytes, 1);
    bind_storage(pxStaticStreamBuffer, buffer, kTagStreamBuffer);
    return reinterpret_cast<StreamBufferHandle_t>(pxStaticStreamBuffer);
}

extern "C" void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    enter_thread();
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(buffer->readers.empty() && buffer->writers.empty());
    unbind_storage(reinterpret_cast<StaticStreamBuffer_t*>(xStreamBuffer));
    VexaSimHostScope host;
    delete buffer;
}

extern "C" size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                    size_t xDataLengthBytes, TickType_t xTicksToWait) {
    enter_thread();
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    size_t needed = std::min(xDataLengthBytes, capacity(buffer));
    Deadline deadline(xTicksToWait);
    while (space(buffer) < needed && !deadline.expired()) {
        if (block(&buffer->writers, deadline, WaitKind::StreamSend, buffer) == WakeReason::Aborted) {
            deadline.abort();
        }
    }
    size_t written = write_bytes(buffer, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    switch_if_preempted(wake_reader(buffer, written));
    return written;
}

extern "C" size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData,
                                           size_t xDataLengthBytes, BaseType_t* pxHigherPriorityTaskWoken) {
    enter_from_isr();
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    size_t written = write_bytes(buffer, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    report_woken(wake_reader(buffer, written), pxHigherPriorityTaskWoken);
    return written;
}

extern "C" size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                       size_t xBufferLengthBytes, TickType_t xTicksToWait) {
    enter_thread();
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    Deadline deadline(xTicksToWait);
    // A reader blocks only on an empty buffer; a writer wakes it at the trigger level.
    while (available(buffer) == 0 && !deadline.expired()) {
        if (block(&buffer->readers, deadline, WaitKind::StreamReceive, buffer) == WakeReason::Aborted) {
            deadline.abort();
        }
    }
    size_t read = read_bytes(buffer, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    switch_if_preempted(wake_writer(buffer, read));
    return read;
}

extern "C" size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData,
                                              size_t xBufferLengthBytes,
                                              BaseType_t* pxHigherPriorityTaskWoken) {
    enter_from_isr();
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    size_t read = read_bytes(buffer, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    report_woken(wake_writer(buffer, read), pxHigherPriorityTaskWoken);
    return read;
}

extern "C" size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    enter();
    return available(buffer_of(xStreamBuffer));
}

extern "C" size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    enter();
    return space(buffer_of(xStreamBuffer));
}

extern "C" BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    enter();
    return available(buffer_of(xStreamBuffer)) == 0 ? pdTRUE : pdFALSE;
}

extern "C" BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    enter();
    return space(buffer_of(xStreamBuffer)) == 0 ? pdTRUE : pdFALSE;
}

extern "C" BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    enter_thread();
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    if (!buffer->readers.empty() || !buffer->writers.empty()) {
        return pdFAIL;
    }
    buffer->head = 0;
    buffer->tail = 0;
    return pdPASS;
}

extern "C" BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    enter();
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    if (xTriggerLevel > capacity(buffer)) {
        return pdFAIL;
    }
    buffer->trigger = std::max<size_t>(xTriggerLevel, 1);
    return pdPASS;
}
