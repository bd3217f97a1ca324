#pragma once

// The wire level of the host link: the fixed 1024-byte frame, its CRC-16, the acceptance rule for a
// received frame, the channel ids with their log names and the link status values.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_DATA_SIZE_MAX 1019u

// 8-bit on the wire and in every table; the constants follow each type.
typedef uint8_t IntercomChannelId;
enum {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    IntercomChannelIdMeta = 11,
    IntercomChannelIdMax = 12,
};

// Ok and Unknown are the only non-terminal values: nothing leaves an error.
typedef uint8_t IntercomStatus;
enum {
    IntercomStatusOk = 0,
    IntercomStatusUnknown = 1,
    IntercomStatusErrorSync = 2,
    IntercomStatusErrorFraming = 3,
    IntercomStatusErrorTimeout = 4,
};

static inline bool intercom_status_is_terminal(IntercomStatus status) {
    return status != IntercomStatusOk && status != IntercomStatusUnknown;
}

// The same in both directions and always moved whole; frames are not delimited on the wire.
// Multi-byte fields are little-endian, as is the core.
typedef struct __attribute__((packed)) {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE_MAX];
    uint16_t check;
} IntercomFrame;

// One phase of the start handshake: the byte exchanged, and whether it is sent in every pass or once.
typedef struct {
    uint8_t leader;
    bool repeat_leader;
} IntercomSyncSequence;

extern const IntercomSyncSequence intercom_sync_sequences[2];
extern const char* const intercom_channel_names[IntercomChannelIdMax];

// CRC-16, polynomial 0x0007, initial 0, MSB first, unreflected, no final XOR.
//
// P = x^16 + Q with Q = x^2 + x + 1, so x^16 = Q (mod P): multiplying by x^16 or x^32 modulo P is
// multiplying by Q or Q^2 = x^4 + x^2 + 1, three shifts each and no table. The byte step follows from
// that: with a = byte ^ (crc >> 8), the new crc is (crc << 8) ^ a * Q.
//
// Runs of 4 bytes go a word at a time: r collects the message itself modulo P (big-endian words,
// r = r * x^32 + word = r * Q^2 + word), and the crc is r * x^16 at the end. Each word widens r by 4 bits,
// so it is folded back below 2^32 (hi * x^32 = hi * Q^2) once every 4 words, before it can outgrow 64 bits.
// The starting crc joins the top of the first word: c * x^n + m * x^16 = (c * x^(n-16) + m) * x^16.
static inline uint64_t intercom_crc16_times_q(uint64_t value) {
    return value ^ (value << 1) ^ (value << 2);
}

static inline uint64_t intercom_crc16_times_q2(uint64_t value) {
    return value ^ (value << 2) ^ (value << 4);
}

static inline uint64_t intercom_crc16_fold32(uint64_t value) {
    return (value & 0xFFFFFFFFu) ^ intercom_crc16_times_q2(value >> 32);
}

static inline uint32_t intercom_crc16_load_be32(const uint8_t* data) {
    uint32_t word;
    __builtin_memcpy(&word, data, sizeof word);
    return __builtin_bswap32(word);
}

static inline uint16_t intercom_crc16_update(uint16_t crc, const uint8_t* data, size_t size) {
    uint32_t value = crc;
    if (size >= 4) {
        const size_t words = size / 4;
        uint64_t r = intercom_crc16_load_be32(data) ^ ((uint64_t)crc << 16);
        size_t i = 1;
        for (; i + 4 <= words; i += 4) {
            const uint8_t* p = data + 4 * i;
            r = intercom_crc16_times_q2(r) ^ intercom_crc16_load_be32(p);
            r = intercom_crc16_times_q2(r) ^ intercom_crc16_load_be32(p + 4);
            r = intercom_crc16_times_q2(r) ^ intercom_crc16_load_be32(p + 8);
            r = intercom_crc16_times_q2(r) ^ intercom_crc16_load_be32(p + 12);
            r = intercom_crc16_fold32(r);
        }
        for (; i < words; i++) {
            r = intercom_crc16_times_q2(r) ^ intercom_crc16_load_be32(data + 4 * i);
        }
        // r < 2^44 here. r * x^16 = hi * Q^2 + lo * Q for r = hi * x^16 + lo, below 2^20; one more
        // fold of its top 4 bits leaves the crc.
        r = intercom_crc16_fold32(r);
        r = intercom_crc16_times_q2(r >> 16) ^ intercom_crc16_times_q(r & 0xFFFFu);
        value = (uint32_t)(r ^ intercom_crc16_times_q(r >> 16)) & 0xFFFFu;
        data += 4 * words;
        size -= 4 * words;
    }
    // Only left shifts touch the running value here, so its bits above 15 may hold leftovers until the
    // one cut at the end.
    for (size_t i = 0; i < size; i++) {
        const uint32_t a = (uint32_t)data[i] ^ (uint8_t)(value >> 8);
        value = (value << 8) ^ a ^ (a << 1) ^ (a << 2);
    }
    return (uint16_t)value;
}

// The data bytes a frame uses: its length, clamped to the payload area so that nothing reads outside
// the frame (a longer length makes the frame invalid anyway).
static inline size_t intercom_frame_get_used_size(const IntercomFrame* frame) {
    return frame->data_size < INTERCOM_FRAME_DATA_SIZE_MAX ? frame->data_size : INTERCOM_FRAME_DATA_SIZE_MAX;
}

// CRC over the channel id, the length and the used data bytes.
static inline uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    return intercom_crc16_update(0, (const uint8_t*)frame, 3u + intercom_frame_get_used_size(frame));
}

// A received frame is accepted when its length fits and its CRC matches; nothing else is checked here.
static inline bool intercom_frame_is_valid(const IntercomFrame* frame) {
    return frame->data_size <= INTERCOM_FRAME_DATA_SIZE_MAX &&
           intercom_frame_get_checksum(frame) == frame->check;
}

// Copies min(data_size, 1019) bytes into the frame, stores the id, the count and the CRC, and returns
// the count. The rest of the payload area is left as it was. Never fails.
size_t intercom_build_frame(IntercomFrame* frame, IntercomChannelId channel_id, const void* data,
                            size_t data_size);

// The log name of a channel. An id above 11 is a contract breach (crash).
const char* intercom_channel_id_name(IntercomChannelId channel_id);

// Writes the frame as text to the log, raw: its header, its used payload bytes in lines of 32 and the
// stored check. The payload of the channels that carry secrets (WifiControl, CryptoBackup, TlsCrypto,
// Matter) and of ids outside the table is left out. Thread context (allocates).
void intercom_dump_frame(const IntercomFrame* frame);

#ifdef __cplusplus
}
#endif
