#include "core/stream_buffer.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/primitive_i.h"
#include "core/stream_buffer_i.h"
// The kernel's header; a quoted name would find this module's own header first.
#include <stream_buffer.h>

// One heap block: this header, then size + 1 bytes of storage (the kernel keeps one byte free to tell
// full from empty).
struct VexaStreamBuffer {
    StaticStreamBuffer_t container;  // the kernel stream buffer; its handle is this object's address
    VexaEventLoopLink event_loop_link;
    size_t trigger_level;  // stored bytes from which In is notified
};

namespace {

StreamBufferHandle_t stream_buffer_handle(VexaStreamBuffer* stream) {
    return reinterpret_cast<StreamBufferHandle_t>(&stream->container);
}

// Send and receive share one path; an interrupt handler never waits.
size_t stream_buffer_transfer(VexaStreamBuffer* stream, void* data, size_t length, VexaWait timeout,
                              bool send) {
    vexa_check(stream);

    StreamBufferHandle_t handle = stream_buffer_handle(stream);
    if (!vexa_in_isr()) {
        return send ? xStreamBufferSend(handle, data, length, timeout)
                    : xStreamBufferReceive(handle, data, length, timeout);
    }
    BaseType_t woken = pdFALSE;
    size_t moved = send ? xStreamBufferSendFromISR(handle, data, length, &woken)
                        : xStreamBufferReceiveFromISR(handle, data, length, &woken);
    portYIELD_FROM_ISR(woken);
    return moved;
}

bool stream_buffer_can_take(VexaStreamBuffer* object) {
    return vexa_stream_buffer_bytes_available(object) > 0;
}

bool stream_buffer_has_room(VexaStreamBuffer* object) {
    return vexa_stream_buffer_spaces_available(object) > 0;
}

}  // namespace

const VexaEventLoopContract vexa_stream_buffer_event_loop_contract =
    VexaPrimitiveContract<VexaStreamBuffer, stream_buffer_can_take, stream_buffer_has_room>::contract;

VexaStreamBuffer* vexa_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vexa_check(size > 0);
    vexa_check(size < UINT32_MAX - sizeof(VexaStreamBuffer));

    VexaStreamBuffer* stream = static_cast<VexaStreamBuffer*>(malloc(sizeof(VexaStreamBuffer) + size + 1));
    uint8_t* storage = reinterpret_cast<uint8_t*>(stream + 1);
    StreamBufferHandle_t handle = xStreamBufferCreateStatic(size, trigger_level, storage, &stream->container);
    vexa_check(handle == stream_buffer_handle(stream));
    stream->trigger_level = trigger_level;
    return stream;
}

void vexa_stream_buffer_free(VexaStreamBuffer* stream) {
    vexa_check(stream);
    vexa_check(vexa_event_loop_link_is_idle(&stream->event_loop_link));

    vStreamBufferDelete(stream_buffer_handle(stream));
    free(stream);
}

size_t vexa_stream_buffer_send(VexaStreamBuffer* stream, const void* data, size_t length, VexaWait timeout) {
    // The kernel only reads from data when sending.
    size_t written = stream_buffer_transfer(stream, const_cast<void*>(data), length, timeout, true);
    if (written > 0 && xStreamBufferBytesAvailable(stream_buffer_handle(stream)) >= stream->trigger_level) {
        vexa_event_loop_link_notify(&stream->event_loop_link, VexaEventLoopEventIn);
    }
    return written;
}

size_t vexa_stream_buffer_receive(VexaStreamBuffer* stream, void* data, size_t length, VexaWait timeout) {
    size_t read = stream_buffer_transfer(stream, data, length, timeout, false);
    if (read > 0) {
        vexa_event_loop_link_notify(&stream->event_loop_link, VexaEventLoopEventOut);
    }
    return read;
}

size_t vexa_stream_buffer_bytes_available(VexaStreamBuffer* stream) {
    vexa_check(stream);
    return xStreamBufferBytesAvailable(stream_buffer_handle(stream));
}

size_t vexa_stream_buffer_spaces_available(VexaStreamBuffer* stream) {
    vexa_check(stream);
    return xStreamBufferSpacesAvailable(stream_buffer_handle(stream));
}

VexaStatus vexa_stream_buffer_reset(VexaStreamBuffer* stream) {
    vexa_check(stream);
    if (xStreamBufferReset(stream_buffer_handle(stream)) != pdPASS) {
        return VexaStatusError;
    }
    vexa_event_loop_link_notify(&stream->event_loop_link, VexaEventLoopEventOut);
    return VexaStatusOk;
}
