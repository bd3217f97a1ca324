// The device-information report as the host meets it: the report's hook on the booted board with the
// link services and the Wi-Fi service (which starts the network processor's model), and the host
// library's SlInfo codec at the far end of USART0, in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "intercom.h"
#include "intercom_host_frame.h"
#include "intercom_host_info.h"
#include "intercom_test_board.h"
#include "network.h"
#include "sl_info.h"
#include "vexa_hal_info.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_random.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial_control.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"
#include "vexa_storage.h"
#include "wifi.h"

namespace {

using core_test::LogCapture;
using vexa_host::ChannelId;
using vexa_host::SlInfoRecord;

struct ScriptedPair {
    std::string key;
    std::string value;
};
// Empty: the device's own list.
std::vector<ScriptedPair> scripted;

}  // namespace

extern "C" void __real_vexa_hal_info_get(PropertyValueCallback out, char sep, void* context);
extern "C" void __wrap_vexa_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    if (scripted.empty()) return __real_vexa_hal_info_get(out, sep, context);
    for (size_t i = 0; i < scripted.size(); i++)
        out(scripted[i].key.c_str(), scripted[i].value.c_str(), i + 1 == scripted.size(), context);
}

namespace {

bool logged(const char* text) {
    return LogCapture::instance().text().find(text) != std::string::npos;
}

void collect(const char* key, const char* value, bool last, void* context) {
    VexaSimHostScope host;
    static_cast<std::vector<SlInfoRecord>*>(context)->push_back({key, value, last});
}

class SlInfoLink : public ::testing::Test {
protected:
    // Boots the board with the boot record given and the report's hook in its own thread; the host
    // opens channel SlInfo when open_channel.
    void power_up(bool open_channel, const std::vector<vexa_storage::BootField>& boot_fields = {}) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (open_channel) open();
        intercom_test::boot_board();
        vexa_storage::Images images = vexa_storage::Storage::erased();
        images.boot_record = vexa_storage::boot_record(boot_fields);
        vexa_storage::Storage::restore(images);
        ASSERT_TRUE(vexa_sim::run_task([this] {
            vexa_log_set_level(VexaLogLevelDebug);
            vexa_hal_serial_control_init();
            vexa_hal_interrupt_init();
            vexa_hal_resources_init();
            intercom_test::start_link_services(record_link, this);
            vexa_hal_random_init();
            network_on_system_start();
            intercom_test::start_service("WifiSrv", 4096, wifi_srv);
            vexa_thread_start(vexa_thread_alloc_ex("Hook thread", 1024, run_hook, this));
        }));
        host_.attach(vexa_sim::now_ms());
        ASSERT_TRUE(run_until([this] { return link_status_ == IntercomStatusOk; }, 3000));
    }

    void open() {
        host_.link.open_channel(ChannelId::SlInfo, [this](std::span<const uint8_t> payload) {
            payloads_.emplace_back(payload.begin(), payload.end());
            if (auto record = vexa_host::decode_sl_info(payload)) records_.push_back(*record);
        });
    }

    static int32_t run_hook(void* context) {
        sl_info_on_system_start();
        static_cast<SlInfoLink*>(context)->hook_returned_ = true;
        return 0;
    }
    static void record_link(const void* value, void* context) {
        static_cast<SlInfoLink*>(context)->link_status_ = *static_cast<const IntercomStatus*>(value);
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }
    // The hook has returned and the host has the frames it handed to the link.
    bool report_done(size_t frames) {
        return run_until([&] { return hook_returned_.load() && payloads_.size() >= frames; }, 5000);
    }

    // The device's list as device_info walks it.
    std::vector<SlInfoRecord> device_list() {
        std::vector<SlInfoRecord> pairs;
        EXPECT_TRUE(vexa_sim::run_task([&] { vexa_hal_info_get(collect, '_', &pairs); }, 60000));
        return pairs;
    }

    intercom_test::Host host_;
    std::vector<std::vector<uint8_t>> payloads_;
    std::vector<SlInfoRecord> records_;
    IntercomStatus link_status_ = IntercomStatusUnknown;
    std::atomic<bool> hook_returned_{false};
};

// One 259-byte frame per pair, in the list's order, the last one marked and only it; the boot record is
// the one in the chip's flash.
TEST_F(SlInfoLink, TheReportIsTheDeviceListInOneFrameOf259BytesPerPair) {
    power_up(true, {{"disable_m4_jtag", 1}, {"disable_m4_access_frm_tass_sec", 1}, {"mbr_variant", 0x0A}});
    ASSERT_TRUE(report_done(26));
    ASSERT_EQ(payloads_.size(), 26u);
    for (const auto& payload : payloads_) EXPECT_EQ(payload.size(), 259u);
    ASSERT_EQ(records_.size(), 26u);
    for (size_t i = 0; i < records_.size(); i++) EXPECT_EQ(records_[i].is_last, i == 25) << i;
    EXPECT_EQ(records_, device_list());
    EXPECT_EQ(records_[0].key, "sl_firmware_commit");
    EXPECT_EQ(records_[22].key + "=" + records_[22].value, "sl_m4_accessfromtass=false");
    EXPECT_EQ(records_[23].key + "=" + records_[23].value, "sl_m4_debug=false");
    EXPECT_EQ(records_[25].key + "=" + records_[25].value, "sl_mbr_variant=0a");
    EXPECT_NE(records_[10].value, "unknown");
    EXPECT_TRUE(logged("Sending info ..."));
    EXPECT_TRUE(logged("Info sent"));
    // Once per boot.
    intercom_test::run_for(host_, 2000);
    EXPECT_EQ(payloads_.size(), 26u);
}

// The device waits for the host's announcement; the rest of the board runs meanwhile.
TEST_F(SlInfoLink, NothingIsSentBeforeTheHostOpensTheChannel) {
    power_up(false);
    ASSERT_TRUE(run_until([this] { return host_.link.peer_ready(ChannelId::WifiControl); }, 3000));
    intercom_test::run_for(host_, 3000);
    EXPECT_FALSE(hook_returned_);
    EXPECT_EQ(host_.link.counters().frames_dropped, 0u)
        << "the device sent on a channel the host never opened";
    EXPECT_TRUE(logged("Sending info ..."));

    open();
    ASSERT_TRUE(report_done(26));
    EXPECT_EQ(records_.size(), 26u);
    EXPECT_TRUE(records_.back().is_last);
}

// Texts longer than 128 characters arrive cut, each with its NUL inside its field.
TEST_F(SlInfoLink, LongKeysAndValuesAreCutTo128Characters) {
    scripted = {{std::string(200, 'k'), std::string(200, 'v')}, {"sl_exact", std::string(128, 'w')}};
    power_up(true);
    ASSERT_TRUE(report_done(2));
    scripted.clear();
    ASSERT_EQ(payloads_.size(), 2u);
    const std::vector<uint8_t>& cut = payloads_[0];
    EXPECT_EQ(std::string(cut.begin(), cut.begin() + 128), std::string(128, 'k'));
    EXPECT_EQ(cut[128], 0);
    EXPECT_EQ(std::string(cut.begin() + 129, cut.begin() + 257), std::string(128, 'v'));
    EXPECT_EQ(cut[257], 0);
    EXPECT_EQ(cut[258], 0);
    ASSERT_EQ(records_.size(), 2u);
    EXPECT_EQ(records_[1], (SlInfoRecord{"sl_exact", std::string(128, 'w'), true}));
}

// A link that fails while the report waits for the host ends the report without a crash: nothing more
// can reach the host, and the report does not claim it was sent.
TEST_F(SlInfoLink, ALinkThatFailsBeforeTheHostOpensTheChannelEndsTheReport) {
    power_up(false);
    intercom_test::run_for(host_, 500);
    vexa_host::FrameBytes corrupt{};
    vexa_host::encode_frame(corrupt, static_cast<uint8_t>(ChannelId::Cli), std::vector<uint8_t>{0x00});
    corrupt[vexa_host::kCheckOffset] ^= 0xFF;
    ASSERT_TRUE(run_until([this] { return host_.link.pending_bytes() == 0; }, 1000));
    ASSERT_EQ(host_.transport.write(corrupt), corrupt.size());
    ASSERT_TRUE(report_done(0));
    EXPECT_EQ(link_status_, IntercomStatusErrorFraming);
    EXPECT_TRUE(payloads_.empty());
    EXPECT_FALSE(logged("Info sent"));
}

}  // namespace
