// The Matter start on the firmware executable (real time, the chip's costs) in the order a host uses:
// it asks to leave a network it is not on, joins Wi-Fi and leaves the network again while the start
// waits for its Initialization, then scans and starts the light at once, within the start's 5 s, and
// joins again. The host library on the executable's socket times each answer and waits for each link
// report: none waits for the start, and the start succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "firmware_process.h"
#include "intercom_host_link.h"
#include "intercom_host_matter.h"
#include "intercom_host_transport.h"
#include "intercom_host_wifi.h"

namespace {

using vexa_host::ChannelId;
using vexa_host::MatterEvent;
using vexa_host::MatterFrameType;
using vexa_host::WifiBackendState;
using vexa_host::WifiRequestType;
using vexa_host::WifiResponse;
using vexa_host::WifiStatus;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(30);
// The start waits this long for Initialization from the moment the device announces channel Matter.
constexpr uint32_t kStartWaitMs = 5000;

class FirmwareExecutable : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder = (std::filesystem::temp_directory_path() / "matter_start_order_XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        work_ = folder;
        ASSERT_NO_FATAL_FAILURE(
            vexa_test::spawn_firmware_waiting_for_host(FIRMWARE, work_, kPatience, &firmware_));
        std::string error;
        transport_ = vexa_host::SocketTransport::connect_unix(work_ + "/state/usart0.sock", error);
        ASSERT_NE(transport_, nullptr) << error;
        vexa_host::LinkConfig config;
        config.first_phase_timeout_ms = 30000;
        link_.emplace(*transport_, config);
        wifi_.emplace(*link_, [this](const WifiResponse& response) { wifi_answers_.push_back(response); });
        matter_.emplace(*link_, [this](const MatterEvent& event) { matter_events_.push_back(event); });
    }

    void TearDown() override {
        matter_.reset();
        wifi_.reset();
        link_.reset();
        transport_.reset();
        if (firmware_ > 0) {
            kill(firmware_, SIGKILL);
            waitpid(firmware_, nullptr, 0);
        }
        if (HasFailure()) std::cout << "--- log.txt\n" << log() << "--- end of log.txt\n";
        std::filesystem::remove_all(work_);
    }

    std::string log() const {
        std::ifstream file(work_ + "/log.txt");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Milliseconds until done() holds; nullopt when it did not within kPatience.
    std::optional<uint32_t> time_until(const std::function<bool()>& done) {
        const auto start = Clock::now();
        if (!link_->run_until(done, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count()))
            return std::nullopt;
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

    // The answer to a Wi-Fi request, the first of its type after those seen so far.
    const WifiResponse* answer_to(WifiRequestType type, size_t after) const {
        for (size_t i = after; i < wifi_answers_.size(); ++i)
            if (wifi_answers_[i].type == type) return &wifi_answers_[i];
        return nullptr;
    }

    // Sends request and returns how long its answer took, with the answer in *answer.
    uint32_t ask(const vexa_host::WifiRequestBytes& request, WifiRequestType type,
                 const WifiResponse** answer) {
        const size_t before = wifi_answers_.size();
        EXPECT_TRUE(wifi_->send(request));
        const std::optional<uint32_t> ms = time_until([&] { return answer_to(type, before) != nullptr; });
        EXPECT_TRUE(ms.has_value()) << "no answer to Wi-Fi request " << int(type);
        *answer = answer_to(type, before);
        return ms.value_or(UINT32_MAX);
    }

    // Until a link report of state has come after the first `after` answers.
    bool reported(WifiBackendState state, size_t after) {
        return link_->run_until(
            [&] {
                for (size_t i = after; i < wifi_answers_.size(); ++i)
                    if (wifi_answers_[i].type == WifiRequestType::BackendInfo &&
                        wifi_answers_[i].report.state == state)
                        return true;
                return false;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count());
    }

    // A Connect or Disconnect answered Ok and followed by its link report; the answer's time.
    uint32_t change_link(const vexa_host::WifiRequestBytes& request, WifiRequestType type,
                         WifiBackendState state) {
        const size_t before = wifi_answers_.size();
        const WifiResponse* answer = nullptr;
        const uint32_t ms = ask(request, type, &answer);
        EXPECT_TRUE(answer != nullptr && answer->status == WifiStatus::Ok) << "Wi-Fi request " << int(type);
        EXPECT_TRUE(reported(state, before)) << "no link report " << int(state);
        return ms;
    }

    uint32_t join() {
        return change_link(
            *vexa_host::encode_wifi_connect("SimNet-Open", "", vexa_host::WifiSecurityMode::Open),
            WifiRequestType::Connect, WifiBackendState::Connected);
    }

    bool has(MatterFrameType type, size_t after = 0) const {
        for (size_t i = after; i < matter_events_.size(); ++i)
            if (matter_events_[i].type == type) return true;
        return false;
    }

    uint32_t since(Clock::time_point start) const {
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

    std::string work_;
    pid_t firmware_ = -1;
    std::unique_ptr<vexa_host::SocketTransport> transport_;
    std::optional<vexa_host::Link> link_;
    std::optional<vexa_host::WifiControlChannel> wifi_;
    std::optional<vexa_host::MatterChannel> matter_;
    std::vector<WifiResponse> wifi_answers_;
    std::vector<MatterEvent> matter_events_;
};

TEST_F(FirmwareExecutable, MatterStartLeavesTheHostsWifiRequestsUnheldAndSucceeds) {
    ASSERT_TRUE(time_until([this] {
        return link_->peer_ready(ChannelId::Matter) && link_->peer_ready(ChannelId::WifiControl);
    }));
    const auto announced = Clock::now();

    // A Disconnect first, as a host that does not know the link asks for it: the station is on no
    // network, and the answer and its link report come at once all the same.
    const uint32_t first_disconnect_ms =
        change_link(vexa_host::encode_wifi_request(WifiRequestType::Disconnect), WifiRequestType::Disconnect,
                    WifiBackendState::Disconnected);
    ASSERT_FALSE(HasFailure());

    // The join; its link report is the host's status of the link. About 2 s with the address's
    // duplicate detection; held by the start, the answer would come only when the start gives up, 5 s
    // after the announcement.
    const uint32_t connect_ms = join();
    ASSERT_FALSE(HasFailure());
    ASSERT_LT(connect_ms, 4000u) << "the join waited for the Matter start";

    // A link change, which the Matter stack takes in from the Wi-Fi service's publish.
    const uint32_t disconnect_ms = change_link(vexa_host::encode_wifi_request(WifiRequestType::Disconnect),
                                               WifiRequestType::Disconnect, WifiBackendState::Disconnected);
    ASSERT_FALSE(HasFailure());

    // A scan, and the light started while it runs, within the start's wait.
    const uint32_t requests_ms = since(announced);
    ASSERT_LT(requests_ms, kStartWaitMs - 1000) << "the host's requests left the start no time";
    const size_t before = wifi_answers_.size();
    ASSERT_TRUE(wifi_->send(vexa_host::encode_wifi_request(WifiRequestType::Scan)));
    const auto scanned = Clock::now();
    const uint8_t cd[] = {0x30, 0x81, 0xE8, 0x06};
    ASSERT_EQ(matter_->send(*vexa_host::encode_matter_initialization(1, "1", cd)),
              vexa_host::kMatterFrameSize);
    const std::optional<uint32_t> start_ms =
        time_until([this] { return has(MatterFrameType::BackendReady); });
    ASSERT_TRUE(start_ms.has_value()) << "no BackendReady";
    std::vector<MatterFrameType> types;
    for (const MatterEvent& event : matter_events_) types.push_back(event.type);
    EXPECT_EQ(types,
              (std::vector<MatterFrameType>{MatterFrameType::SwitchState, MatterFrameType::FabricCountUpdate,
                                            MatterFrameType::BackendReady}));
    EXPECT_EQ(matter_events_[0].value, 0);
    ASSERT_TRUE(time_until([&] { return answer_to(WifiRequestType::Scan, before) != nullptr; }));
    const uint32_t scan_ms = since(scanned);
    const WifiResponse* answer = answer_to(WifiRequestType::Scan, before);
    EXPECT_EQ(answer->status, WifiStatus::Ok);
    std::vector<std::string> ssids;
    for (const vexa_host::WifiScanEntry& entry : answer->scan) ssids.push_back(entry.ssid);
    std::sort(ssids.begin(), ssids.end());
    EXPECT_EQ(ssids, (std::vector<std::string>{"SimNet", "SimNet-Open"}));

    // Joined again, a link change into the running stack; the light follows the host.
    const uint32_t rejoin_ms = join();
    const size_t events = matter_events_.size();
    ASSERT_EQ(matter_->send(vexa_host::encode_matter_switch_state(true)), vexa_host::kMatterFrameSize);
    const std::optional<uint32_t> switch_ms = time_until([&] {
        return matter_events_.size() > events && matter_events_.back().type == MatterFrameType::SwitchState &&
               matter_events_.back().value == 1;
    });
    ASSERT_TRUE(switch_ms.has_value()) << "the light did not follow the host";

    // Each at its own cost: a scan 1.3 s, the join again as the first.
    EXPECT_LT(first_disconnect_ms, 1000u);
    EXPECT_LT(disconnect_ms, 1000u);
    EXPECT_LT(scan_ms, 3000u);
    EXPECT_LT(*start_ms, 1000u);
    EXPECT_LT(rejoin_ms, 4000u);
    EXPECT_LT(*switch_ms, 1000u);
    const std::string text = log();
    EXPECT_EQ(text.find("Failed to start"), std::string::npos);
    EXPECT_NE(text.find("ConnectivityManagerImpl::WifiEvent(0)"), std::string::npos);
    std::cout << "Wi-Fi during the Matter start: disconnect on no network " << first_disconnect_ms
              << " ms, connect " << connect_ms << " ms, disconnect " << disconnect_ms
              << " ms, scan and Initialization " << requests_ms << " ms after the announcement, BackendReady "
              << *start_ms << " ms and the scan's answer " << scan_ms << " ms after them, connect again "
              << rejoin_ms << " ms, switch " << *switch_ms << " ms\n";
}

}  // namespace
