#include "sl_info.h"

#include <string.h>

#include "core/check.h"
#include "core/common.h"
#include "core/log.h"
#include "core/record.h"
#include "intercom.h"
#include "vexa_hal_info.h"

namespace {

constexpr const char* kTag = "SlInfo";

// On the heap: the hook's 1024-byte stack also carries vexa_hal_info_get and the link's send below the
// callback.
struct SlInfoReport {
    Intercom* intercom;
    IntercomChannel* channel;
    SlInfoIntercomFrame frame;
    bool link_failed;  // once set, nothing is sent: the host cannot receive it any more
};

void copy_cut(char* field, const char* text) {
    const size_t length = strnlen(text, SL_INFO_TEXT_MAX);
    memcpy(field, text, length);
    field[length] = '\0';
}

// In the hook thread, once per pair, synchronously from vexa_hal_info_get.
void send_pair(const char* key, const char* value, bool last, void* context) {
    auto* report = static_cast<SlInfoReport*>(context);
    if (report->link_failed) return;
    SlInfoIntercomFrame* frame = &report->frame;
    memset(frame, 0, sizeof *frame);
    copy_cut(frame->key, key);
    copy_cut(frame->value, value);
    frame->is_last = last;
    // Waits until the host has opened the channel; only a failed link hands over less.
    const size_t sent = intercom_tx(report->channel, frame, sizeof *frame, VexaWaitForever);
    if (sent == sizeof *frame) return;
    vexa_check(intercom_get_status(report->intercom) != IntercomStatusOk);
    report->link_failed = true;
}

}  // namespace

extern "C" void sl_info_on_system_start(void) {
    auto* report = new SlInfoReport();
    report->intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    report->channel = intercom_channel_open(report->intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Sending info ...");
    vexa_hal_info_get(send_pair, '_', report);
    if (!report->link_failed) vexa_log_print_format(VexaLogLevelDebug, kTag, "Info sent");
    vexa_record_close("intercom");
    delete report;
}
