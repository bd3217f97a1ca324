// Each channel's receiver on the booted board while its service is busy (its thread held, its queue
// full, the radio's command lock taken by another user): the link's receive thread is back within the
// receive wait, the frame is answered busy where the channel's messages have such an answer and is
// otherwise dropped with a Warn that names the channel, the link stays Ok, and the service serves the
// next frame once it is free again. Run with the chip's costs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../services_board.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "intercom.h"
#include "intercom_host_cli.h"
#include "intercom_host_panel.h"
#include "intercom_host_tls.h"
#include "intercom_host_wifi.h"
#include "intercom_test_board.h"
#include "sli_nwp.h"
#include "status_lights.h"
#include "task.h"
#include "vexa_chip_costs.h"
#include "vexa_chip_light.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "wifi.h"

namespace {

using core_test::LogCapture;
using vexa_host::ChannelId;
using vexa_host::TlsMessage;
using vexa_host::TlsMessageType;
using vexa_host::WifiRequestType;
using vexa_host::WifiStatus;

// The receive wait, the frame's time on the wire and the UART's interrupt, with room for the jitter.
constexpr uint32_t kCallbackBoundMs = INTERCOM_RX_WAIT_MS + 5;

bool logged(const std::string& text) {
    return LogCapture::instance().text().find(text) != std::string::npos;
}

// The rows below reach into the board, so all of it is public.
class BusyServices : public ::testing::Test {
public:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        vexa_chip::set_timing(vexa_chip::Timing::Chip);
        intercom_test::boot_board();
        services_board::put_tls_key();
        ASSERT_TRUE(
            vexa_sim::run_task([this] { threads_ = services_board::start(record_status, this, false); }));
        host_.attach(vexa_sim::now_ms());
        ASSERT_TRUE(run_until(
            [this] {
                return status_ == IntercomStatusOk && host_.link.peer_ready(ChannelId::Cli) &&
                       host_.link.peer_ready(ChannelId::StatusLights) &&
                       host_.link.peer_ready(ChannelId::WifiControl) &&
                       host_.link.peer_ready(ChannelId::WifiData) &&
                       host_.link.peer_ready(ChannelId::TlsCrypto) &&
                       host_.link.peer_ready(ChannelId::CryptoBackup);
            },
            5000));
        // Record "wifi" exists once the radio's start is over.
        ASSERT_TRUE(vexa_sim::run_task([] { vexa_record_open(RECORD_WIFI); }));
    }

    void TearDown() override { vexa_chip::set_timing(vexa_chip::Timing::Fast); }

    static void record_status(const void* value, void* context) {
        static_cast<BusyServices*>(context)->status_ = *static_cast<const IntercomStatus*>(value);
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host_, ms); }

    // Sends payload on channel once everything before it has left the host, and returns how long the
    // device took until done() held, counted from the frame's start on the wire; fails past the bound.
    uint64_t send_and_time(ChannelId channel, const std::vector<uint8_t>& payload,
                           const std::function<bool()>& done) {
        EXPECT_TRUE(run_until([this] { return host_.link.pending_bytes() == 0; }, 1000));
        const uint64_t start = vexa_sim::now_ms();
        EXPECT_EQ(host_.link.send(channel, payload), payload.size());
        EXPECT_TRUE(run_until(done, kCallbackBoundMs));
        return vexa_sim::now_ms() - start;
    }

    void hold(VexaThread* thread) {
        ASSERT_TRUE(vexa_sim::run_task([thread] { vexa_thread_suspend(vexa_thread_get_id(thread)); }));
    }
    void release(VexaThread* thread) {
        ASSERT_TRUE(vexa_sim::run_task(
            [thread] { vTaskResume(static_cast<TaskHandle_t>(vexa_thread_get_id(thread))); }));
    }

    size_t wifi_answers(WifiRequestType type, WifiStatus status) const {
        size_t n = 0;
        for (const auto& answer : wifi_answers_) n += answer.type == type && answer.status == status;
        return n;
    }

    services_board::Threads threads_;
    intercom_test::Host host_;
    IntercomStatus status_ = IntercomStatusUnknown;
    std::string screen_;
    vexa_host::CliSession session_{host_.link, [this](std::string_view text) { screen_.append(text); }};
    vexa_host::StatusLightsChannel lights_{host_.link};
    std::vector<vexa_host::WifiResponse> wifi_answers_;
    vexa_host::WifiControlChannel wifi_{
        host_.link, [this](const vexa_host::WifiResponse& r) { wifi_answers_.push_back(r); }};
    vexa_host::TlsChannel tls_{host_.link};
};

std::vector<uint8_t> bytes_of(std::span<const uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

TlsMessage sign_request(uint8_t first_byte) {
    TlsMessage request;
    request.type = static_cast<uint32_t>(TlsMessageType::SignRequest);
    request.data = {first_byte, 2, 3, 4};
    return request;
}

// One row per channel whose service can be made busy from outside: how, the frame that finds it busy,
// what shows that the frame was answered or dropped, and that the freed service serves the next one.
struct Row {
    const char* name;
    ChannelId channel;
    std::function<void(BusyServices&)> make_busy;
    std::function<std::vector<uint8_t>()> frame;
    std::function<bool(BusyServices&)> refused;
    std::function<void(BusyServices&)> free;
    std::function<bool(BusyServices&)> serves_again;
};

class BusyServiceRows : public BusyServices {
protected:
    void run_row(const Row& row) {
        SCOPED_TRACE(row.name);
        row.make_busy(*this);
        LogCapture::instance().clear();
        const uint64_t took = send_and_time(row.channel, row.frame(), [&] { return row.refused(*this); });
        EXPECT_LE(took, kCallbackBoundMs) << core_test::escaped(LogCapture::instance().text());
        screen_.clear();
        row.free(*this);
        EXPECT_TRUE(run_until([&] { return row.serves_again(*this); }, 3000))
            << core_test::escaped(LogCapture::instance().text());
        EXPECT_FALSE(logged("Stop condition reached"));
        EXPECT_EQ(status_, IntercomStatusOk);
    }
};

// The Wi-Fi service's thread is held: three requests fill its queue, the fourth is answered Error at
// once by the receive thread; once free, the three are answered and so is the next.
Row wifi_control_row() {
    return {"WifiControl",
            ChannelId::WifiControl,
            [](BusyServices& b) {
                b.hold(b.threads_.wifi);
                for (int i = 0; i < 3; ++i)
                    b.wifi_.send(vexa_host::encode_wifi_request(WifiRequestType::Init));
                b.run_for(20);
            },
            [] { return bytes_of(vexa_host::encode_wifi_request(WifiRequestType::Scan)); },
            [](BusyServices& b) {
                return b.wifi_answers(WifiRequestType::Scan, WifiStatus::Error) == 1 &&
                       logged("Queue full, request of type 1 answered with Error");
            },
            [](BusyServices& b) {
                b.release(b.threads_.wifi);
                b.wifi_.send(vexa_host::encode_wifi_request(WifiRequestType::Init));
            },
            [](BusyServices& b) { return b.wifi_answers(WifiRequestType::Init, WifiStatus::Ok) == 4; }};
}

// Another thread holds the radio's command lock: the host's frame for the air is refused after the
// frame's short wait and counted, and the next one reaches the radio once the lock is free.
Row wifi_data_row() {
    static VexaThread* holder = nullptr;
    static size_t sends_before = 0;
    return {"WifiData",
            ChannelId::WifiData,
            [](BusyServices&) {
                ASSERT_TRUE(vexa_sim::run_task([] {
                    holder = vexa_thread_alloc_ex(
                        "LockHolder", 1024,
                        [](void*) -> int32_t {
                            SliNwpCommandLock lock;
                            vexa_delay_ms(300);
                            return 0;
                        },
                        nullptr);
                    vexa_thread_start(holder);
                    vexa_delay_ms(1);
                }));
                sends_before = vexa_nwp::calls_of("sl_wifi_send_raw_data_frame").size();
            },
            [] { return std::vector<uint8_t>(60, 0xA5); },
            [](BusyServices&) {
                return logged("Dropped packet (1 total), reason: 0x7") &&
                       vexa_nwp::counters().frames_refused_command_busy == 1;
            },
            [](BusyServices& b) {
                b.run_for(300);
                b.host_.link.send(ChannelId::WifiData, std::vector<uint8_t>(60, 0x5A));
            },
            [](BusyServices&) {
                return vexa_nwp::calls_of("sl_wifi_send_raw_data_frame").size() == sends_before + 1;
            }};
}

// The light's thread is held: eight commands fill its queue, the ninth is dropped and counted by the
// link; once free, the light shows the next command.
Row status_lights_row() {
    return {"StatusLights",
            ChannelId::StatusLights,
            [](BusyServices& b) {
                b.hold(b.threads_.lights);
                for (int i = 0; i < 8; ++i) b.lights_.set_brightness(0.5f);
                b.run_for(20);
            },
            [] { return bytes_of(vexa_host::encode_set_brightness(1.0f)); },
            [](BusyServices&) { return logged("StatusLights: service busy, frame dropped (1 total)"); },
            [](BusyServices& b) {
                b.release(b.threads_.lights);
                b.lights_.run_preset(vexa_host::StatusLightsPreset::StaticColor,
                                     vexa_host::LightColor{255, 0, 0, 255});
            },
            [](BusyServices&) { return !vexa_chip_light_is_dark(); }};
}

// A shell message's status byte: the type in the top two bits, the payload's length below.
const std::vector<uint8_t> kCliSpawn{0x00};
const std::vector<uint8_t> kCliDisconnect{0x40};

// The shell service's thread is held: four Spawn and Disconnect frames fill its queue, a fifth is
// dropped and counted by the link; once free, a session opens and answers.
Row cli_row() {
    return {"Cli",
            ChannelId::Cli,
            [](BusyServices& b) {
                b.hold(b.threads_.cli);
                for (int i = 0; i < 4; ++i)
                    b.host_.link.send(ChannelId::Cli, i % 2 == 0 ? kCliSpawn : kCliDisconnect);
                b.run_for(20);
            },
            [] { return kCliSpawn; },
            [](BusyServices&) { return logged("Cli: service busy, frame dropped (1 total)"); },
            [](BusyServices& b) {
                b.release(b.threads_.cli);
                b.run_for(100);
                b.session_.spawn();
                b.session_.send_keys("echo alive\r");
            },
            [](BusyServices& b) { return b.screen_.find("alive\r\n") != std::string::npos; }};
}

// The TLS server's thread is held: one sign request waits in its one-slot queue, the next is answered
// Error in its turn, after the first one's signature; once free, the next request is signed.
Row tls_crypto_row() {
    return {"TlsCrypto",
            ChannelId::TlsCrypto,
            [](BusyServices& b) {
                b.hold(b.threads_.tls);
                b.tls_.send(sign_request(1));
                b.run_for(20);
            },
            [] { return vexa_host::encode_tls_message(sign_request(2)); },
            [](BusyServices&) { return logged("Server busy, request of type 0 answered with Error"); },
            [](BusyServices& b) {
                b.release(b.threads_.tls);
                b.tls_.send(sign_request(3));
            },
            [](BusyServices& b) {
                const auto& got = b.tls_.received();
                return got.size() == 3 &&
                       got[0].type == static_cast<uint32_t>(TlsMessageType::SignResponse) &&
                       got[1].type == static_cast<uint32_t>(TlsMessageType::Error) &&
                       got[2].type == static_cast<uint32_t>(TlsMessageType::SignResponse);
            }};
}

TEST_F(BusyServiceRows, EachReceiverReturnsWithinTheReceiveWaitAndItsServiceServesOnceFree) {
    const Row rows[] = {wifi_control_row(), wifi_data_row(), status_lights_row(), cli_row(),
                        tls_crypto_row()};
    for (const Row& row : rows) run_row(row);
}

}  // namespace
