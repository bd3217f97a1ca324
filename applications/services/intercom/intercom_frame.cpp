#include "intercom_frame.h"

#include <cstring>

#include "core/check.h"

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE);
static_assert(offsetof(IntercomFrame, data) == 3 && offsetof(IntercomFrame, check) == 1022);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "frame fields are stored in the core's byte order");

const IntercomSyncSequence intercom_sync_sequences[2] = {
    {0x55, true},
    {0xAA, false},
};

const char* const intercom_channel_names[IntercomChannelIdMax] = {
    "Input",        "Wifi",      "WifiData", "StatusLights", "Cli",   "Ble",
    "CryptoBackup", "TlsCrypto", "Matter",   "SlInfo",       "Debug", "Meta",
};

size_t intercom_build_frame(IntercomFrame* frame, IntercomChannelId channel_id, const void* data,
                            size_t data_size) {
    const size_t count = data_size < INTERCOM_FRAME_DATA_SIZE_MAX ? data_size : INTERCOM_FRAME_DATA_SIZE_MAX;
    if (count > 0) {
        std::memcpy(frame->data, data, count);
    }
    frame->channel_id = channel_id;
    frame->data_size = static_cast<uint16_t>(count);
    frame->check = intercom_frame_get_checksum(frame);
    return count;
}

const char* intercom_channel_id_name(IntercomChannelId channel_id) {
    vexa_check(channel_id < IntercomChannelIdMax);
    const char* name = intercom_channel_names[channel_id];
    return name != nullptr ? name : "Unknown";
}
