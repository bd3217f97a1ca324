#include "core/log.h"
#include "core/string.h"
#include "intercom_frame.h"

namespace {

constexpr size_t intercom_dump_bytes_per_line = 32;

// Payloads that can hold passphrases or key material are never printed; nor is a payload whose channel
// is not one of ours, since nothing says what it holds.
bool intercom_dump_withholds(uint8_t channel_id) {
    switch (channel_id) {
        case IntercomChannelIdWifiControl:
        case IntercomChannelIdCryptoBackup:
        case IntercomChannelIdTlsCrypto:
        case IntercomChannelIdMatter:
            return true;
        default:
            return channel_id >= IntercomChannelIdMax;
    }
}

}  // namespace

void intercom_dump_frame(const IntercomFrame* frame) {
    static const char hex[] = "0123456789ABCDEF";
    const uint8_t channel_id = frame->channel_id;
    const uint16_t data_size = frame->data_size;
    VexaString* text = vexa_string_alloc();
    vexa_string_printf(text, "chan : %hhu\r\nsize : %hu\r\n", channel_id, data_size);
    if (intercom_dump_withholds(channel_id)) {
        vexa_string_cat_str(text, "data : (not shown)\r\n");
    } else {
        // Only the used bytes: what lies past them is a sender's leftover.
        const size_t used = intercom_frame_get_used_size(frame);
        vexa_string_cat_str(text, "data : \r\n");
        for (size_t i = 0; i < used; i++) {
            if (i != 0 && i % intercom_dump_bytes_per_line == 0) {
                vexa_string_cat_str(text, "\r\n");
            }
            vexa_string_push_back(text, hex[frame->data[i] >> 4]);
            vexa_string_push_back(text, hex[frame->data[i] & 0x0F]);
            vexa_string_push_back(text, ' ');
        }
        vexa_string_cat_str(text, "\r\n");
    }
    const uint16_t check = frame->check;
    vexa_string_cat_printf(text, "check: 0x%04X\r\n", check);
    vexa_log_puts(vexa_string_get_cstr(text));
    vexa_string_free(text);
}
