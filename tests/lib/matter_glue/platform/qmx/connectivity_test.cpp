// Connectivity, diagnostics and the log sink: the four events of a link change and their coalescing
// while the loop is stopped or its queue full, the interface list over lwIP's real interfaces, the
// diagnostic answers, and the stack's messages as the core log prints them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "lwip/netif.h"
#include "lwip/tcpip.h"
}

#include "DiagnosticDataProviderImpl.h"
#include "NetworkInterfaceList.h"
#include "core/log.h"
#include "core/thread.h"
#include "matter/PlatformManager.h"
#include "matter_test_support.h"
#include "vexa_sim.h"
#include "wifi.h"

namespace {

using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformMgr;
namespace DeviceEventType = chip::DeviceLayer::DeviceEventType;
using namespace chip::DeviceLayer;

// What the application's handler saw, in order, as (type, payload byte).
struct Seen {
    // Holds ChipDeviceEvent::Type as delivered; PrintTo prints it in hex so a failure reads like
    // the hex in kEstablished and kLost.
    uint16_t type;
    // The payload folded to one int by record_event: the connectivity result, IPv4*10+IPv6, the
    // address-change type cast to int, or 0 for the DNS-SD restart.
    int value;
    // EXPECT_EQ compares whole vectors of Seen, which needs element equality over both fields.
    friend bool operator==(const Seen& a, const Seen& b) { return a.type == b.type && a.value == b.value; }
    // gtest calls this to print differing elements, e.g. a type of 0x8000 with value 1 prints as
    // 8000:1.
    friend void PrintTo(const Seen& s, std::ostream* os) {
        *os << std::hex << s.type << ":" << std::dec << s.value;
    }
};
// Global because record_event is registered as a plain function pointer and ignores its intptr_t
// argument; SetUp and each test step empty it before the events they check.
std::vector<Seen> seen;

// Registered with PlatformMgr by add_handler and run by the event loop; the default case drops
// every other type, so the kNoOp events from post_no_ops never reach seen.
void record_event(const ChipDeviceEvent* event, intptr_t) {
    switch (event->Type) {
        case DeviceEventType::kWiFiConnectivityChange:
            // Result is recorded as it stands; the expected sets hold 1 for a change to Connected
            // and -1 for a loss.
            seen.push_back({event->Type, event->WiFiConnectivityChange.Result});
            break;
        case DeviceEventType::kInternetConnectivityChange:
            // IPv4 never changes on this IPv6-only stack; the pair is folded into one number.
            seen.push_back({event->Type, event->InternetConnectivityChange.IPv4 * 10 +
                                             event->InternetConnectivityChange.IPv6});
            break;
        case DeviceEventType::kInterfaceIpAddressChanged:
            // The enum is cast so it fits Seen's int value; the expected sets hold 2 and 3 for
            // this type's entry.
            seen.push_back({event->Type, static_cast<int>(event->InterfaceIpAddressChanged.Type)});
            break;
        case DeviceEventType::kDnssdRestartNeeded:
            seen.push_back({event->Type, 0});
            break;
        default:
            break;
    }
}

// The four events a change to Connected must produce, in order. Each value is what record_event
// folds from that type's payload.
const std::vector<Seen> kEstablished = {{0x8000, 1}, {0x8002, 1}, {0x800E, 2}, {0x8013, 0}};
// The same four types in the same order as kEstablished; only the values differ, so a loss is told
// apart from an established link by payload alone.
const std::vector<Seen> kLost = {{0x8000, -1}, {0x8002, -1}, {0x800E, 3}, {0x8013, 0}};

class ConnectivityTest : public ::testing::Test {
protected:
    // seen is emptied before boot so events left from an earlier test cannot leak into this one.
    void SetUp() override {
        seen.clear();
        matter_test::boot();
    }

    // The inner ASSERT_EQ checks the registration itself; the outer ASSERT_TRUE fails the test if
    // with_stack_lock reports false.
    void add_handler() {
        ASSERT_TRUE(matter_test::with_stack_lock(
            [] { ASSERT_EQ(PlatformMgr().AddEventHandler(record_event), CHIP_NO_ERROR); }));
    }
};

// Each row is one change, handled alone: the log is cleared and seen emptied first, so an
// expectation covers only that change's four events and log lines. start_stack() is called here
// without the false that other tests pass, and these expectations need each change handled within
// run_for(10).
TEST_F(ConnectivityTest, EachLinkChangePostsTheFourEventsInOrder) {
    ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
    add_handler();
    // events refers to the constant vectors rather than copying them; they live for the whole
    // program, so the references stay valid.
    const struct {
        uint8_t state;
        const std::vector<Seen>& events;
    } kChanges[] = {
        {WifiBackendStateConnected, kEstablished},
        {WifiBackendStateReconnecting, kLost},
        {WifiBackendStateConnected, kEstablished},
        {WifiBackendStateDisconnected, kLost},
        {7, kLost},  // anything but Connected counts as lost
    };
    for (const auto& change : kChanges) {
        seen.clear();
        matter_test::clear_log();
        matter_test::publish_wifi_state(change.state);
        vexa_sim::run_for(10);
        // The state goes through int so a failing row is named by number rather than printed as a
        // uint8_t character.
        EXPECT_EQ(change.events, seen) << int(change.state);
        // The manager logs the raw state it was given, so the row with 7 must log WifiEvent(7)
        // even though 7 is treated as lost.
        EXPECT_TRUE(matter_test::log_holds("ConnectivityManagerImpl::WifiEvent(" +
                                           std::to_string(change.state) + ")"));
        // The device layer sees each public event too.
        EXPECT_TRUE(matter_test::log_holds("Platform event of type 32787"));
    }
}

// Runs the event loop in a thread of its own, as "MatterSrv" would once it gets there.
void run_loop_later() {
    // run_task runs the body as a firmware task, which starts a thread named MatterLoop with an
    // 8192-byte stack; the thread's function returns 0 only after RunEventLoop returns.
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_thread_start(vexa_thread_alloc_ex(
            "MatterLoop", 8192,
            [](void*) -> int32_t {
                // Blocks while the loop runs, so the events queued while it was stopped are
                // handled on this thread.
                PlatformMgr().RunEventLoop();
                return 0;
            },
            nullptr));
    }));
}

// start_stack(false) leaves the loop not running, so the 101 changes below pile up until
// run_loop_later starts it.
TEST_F(ConnectivityTest, ChangesWhileTheLoopIsStoppedLeaveOneSetForTheLatestState) {
    ASSERT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
    add_handler();
    // Far more changes than the loop's queue holds: each used to queue four events, and the fifth
    // dozen would have ended the program.
    for (int i = 0; i < 100; ++i) {
        // Even i publishes Connected and odd i publishes Reconnecting, so the 100th change (i =
        // 99) is a loss. The Connected published after the loop makes the latest state Connected.
        matter_test::publish_wifi_state(i % 2 ? WifiBackendStateReconnecting : WifiBackendStateConnected);
    }
    matter_test::publish_wifi_state(WifiBackendStateConnected);
    // Nothing reaches the handler while the loop is stopped.
    EXPECT_TRUE(seen.empty());
    run_loop_later();
    vexa_sim::run_for(10);
    // One set of four events for the latest state, not four for each of the 101 changes.
    EXPECT_EQ(kEstablished, seen);

    // With the loop running, the next change is handled on its own again.
    seen.clear();
    // With the loop now running, a single change yields its own kLost set.
    matter_test::publish_wifi_state(WifiBackendStateDisconnected);
    vexa_sim::run_for(10);
    EXPECT_EQ(kLost, seen);
}

// Fills the loop's queue with kNoOp events, which record_event ignores. Each PostEvent must
// succeed, so count may not exceed the free slots. The tests treat 64 posts on a stopped loop as
// filling the queue.
void post_no_ops(int count) {
    ASSERT_TRUE(vexa_sim::run_task([count] {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kNoOp;
        for (int i = 0; i < count; ++i) ASSERT_EQ(PlatformMgr().PostEvent(&event), CHIP_NO_ERROR);
    }));
}

// A change's work that a full queue refuses is logged and its events still come, without another
// change, once the loop runs.
TEST_F(ConnectivityTest, AChangeAFullQueueRefusesIsLoggedAndItsEventsStillCome) {
    // The queue is filled before the change, so the change's own scheduled work is what gets
    // refused.
    ASSERT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
    add_handler();
    post_no_ops(64);
    matter_test::clear_log();
    matter_test::publish_wifi_state(WifiBackendStateConnected);
    // The error code is logged in hex as the refusal's result.
    EXPECT_TRUE(matter_test::log_holds("Failed to schedule work: 1fffffe"));
    run_loop_later();
    // run_for(500) rather than 10 leaves time for the 64 no-ops to drain before the change's
    // events are expected.
    vexa_sim::run_for(500);
    EXPECT_EQ(kEstablished, seen);
}

// Events a full queue refuses are logged and posted in order once it has room: the DNS-SD restart of
// every address change comes, so the device is advertised again on the new link.
TEST_F(ConnectivityTest, EventsAFullQueueRefusesAreLoggedAndPostedOnceItHasRoom) {
    // Here the change's work is queued first and the no-ops follow it, so the refusals happen
    // later, when that work posts its events.
    ASSERT_EQ(matter_test::start_stack(false), CHIP_NO_ERROR);
    add_handler();
    // One free slot behind the change's work: the first event fits, the other three (the DNS-SD
    // restart among them) are refused.
    matter_test::publish_wifi_state(WifiBackendStateReconnecting);
    // 63 no-ops behind the change's work fill the queue. Running that work frees one slot, which
    // the first of its four events takes.
    post_no_ops(63);
    matter_test::clear_log();
    run_loop_later();
    vexa_sim::run_for(500);
    // All four events still arrive, in kLost order, even though three were refused at first.
    EXPECT_EQ(kLost, seen);
    // 32770 is 0x8002, the second type in kLost and so the first event refused.
    EXPECT_TRUE(matter_test::log_holds("Failed to post event 32770: 1fffffe"));

    seen.clear();
    // A later change yields exactly one kEstablished set, so no refused event is posted a second
    // time.
    matter_test::publish_wifi_state(WifiBackendStateConnected);
    vexa_sim::run_for(10);
    EXPECT_EQ(kEstablished, seen);
}

// ---- Diagnostics ----

class Configuration : public matter_test::FakeConfigurationManager {
public:
    // Raw value handed to GetRebootCount; it is 32 bits wide, so it can exceed what the provider
    // may report.
    uint32_t reboots = 0;
    // Raw value handed to GetBootReason; the case table shows which values the provider accepts.
    uint32_t boot_reason = 0;
    // Returned by both getters, so a storage error reaches both diagnostic calls.
    CHIP_ERROR result = CHIP_NO_ERROR;
    CHIP_ERROR GetRebootCount(uint32_t& value) override {
        value = reboots;
        return result;
    }
    CHIP_ERROR GetBootReason(uint32_t& value) override {
        value = boot_reason;
        return result;
    }
};

// The provider narrows the 32-bit configuration values. The table shows reboot counts up to 65535
// pass and boot reasons up to 255 pass; larger values give CHIP_ERROR_INVALID_INTEGER_VALUE, and
// configuration errors pass through unchanged.
TEST(Diagnostics, CountersComeFromTheConfigurationWithinTheirAttributesRange) {
    Configuration configuration;
    // The global configuration manager now points at this stack object, which outlives every call
    // made in this test.
    SetConfigurationMgr(&configuration);
    DiagnosticDataProvider& diagnostics = GetDiagnosticDataProviderImpl();
    // The accessor and the default instance must be the same object, so the other tests reach the
    // same provider through either.
    EXPECT_EQ(&diagnostics, &DiagnosticDataProviderImpl::GetDefaultInstance());

    const struct {
        uint32_t value;
        CHIP_ERROR result;
        CHIP_ERROR rebootCount;
        CHIP_ERROR bootReason;
    } kCases[] = {
        {0, CHIP_NO_ERROR, CHIP_NO_ERROR, CHIP_NO_ERROR},
        {255, CHIP_NO_ERROR, CHIP_NO_ERROR, CHIP_NO_ERROR},
        {256, CHIP_NO_ERROR, CHIP_NO_ERROR, CHIP_ERROR_INVALID_INTEGER_VALUE},
        {65535, CHIP_NO_ERROR, CHIP_NO_ERROR, CHIP_ERROR_INVALID_INTEGER_VALUE},
        {65536, CHIP_NO_ERROR, CHIP_ERROR_INVALID_INTEGER_VALUE, CHIP_ERROR_INVALID_INTEGER_VALUE},
        {3, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND,
         CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND},
    };
    for (const auto& c : kCases) {
        // Both getters see the same value, so one row checks both ranges; e.g. 256 fits a reboot
        // count but not a boot reason.
        configuration.reboots = configuration.boot_reason = c.value;
        configuration.result = c.result;
        // Sentinels that a failing getter must leave untouched; the row with 65536 expects reboots
        // to stay 0xBEEF.
        uint16_t reboots = 0xBEEF;
        BootReasonEnum reason = BootReasonEnum::kSoftwareReset;
        EXPECT_EQ(c.rebootCount, diagnostics.GetRebootCount(reboots)) << c.value;
        EXPECT_EQ(c.bootReason, diagnostics.GetBootReason(reason)) << c.value;
        EXPECT_EQ(c.rebootCount.IsSuccess() ? c.value : 0xBEEFu, uint32_t{reboots});
        EXPECT_EQ(
            c.bootReason.IsSuccess() ? static_cast<BootReasonEnum>(c.value) : BootReasonEnum::kSoftwareReset,
            reason);
    }

    // hours and hours_read_fails are fields of the FakeConfigurationManager base.
    configuration.hours = 17;
    uint32_t hours = 0;
    EXPECT_EQ(CHIP_NO_ERROR, diagnostics.GetTotalOperationalHours(hours));
    EXPECT_EQ(17u, hours);
    configuration.hours_read_fails = true;
    // The test expects a failed hours read to come back as CHIP_ERROR_INTERNAL.
    EXPECT_EQ(CHIP_ERROR_INTERNAL, diagnostics.GetTotalOperationalHours(hours));
}

TEST(Diagnostics, WhatIsNotOfferedSaysSo) {
    DiagnosticDataProvider& diagnostics = GetDiagnosticDataProviderImpl();
    uint64_t value = 0;
    // Uptime is reported as not found rather than as zero.
    EXPECT_EQ(CHIP_ERROR_NOT_FOUND, diagnostics.GetUpTime(value));
    // No heap figures, so no watermarks either.
    EXPECT_FALSE(diagnostics.SupportsWatermarks());
    EXPECT_EQ(CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE, diagnostics.GetCurrentHeapFree(value));
    EXPECT_EQ(CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE, diagnostics.GetCurrentHeapUsed(value));
    EXPECT_EQ(CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE, diagnostics.GetCurrentHeapHighWatermark(value));
    EXPECT_EQ(CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE, diagnostics.ResetWatermarks());

    GeneralFaults<kMaxHardwareFaults> hardware;
    GeneralFaults<kMaxRadioFaults> radio;
    GeneralFaults<kMaxNetworkFaults> network;
    // Each fault list is reported as a success with no entries.
    EXPECT_EQ(CHIP_NO_ERROR, diagnostics.GetActiveHardwareFaults(hardware));
    EXPECT_EQ(CHIP_NO_ERROR, diagnostics.GetActiveRadioFaults(radio));
    EXPECT_EQ(CHIP_NO_ERROR, diagnostics.GetActiveNetworkFaults(network));
    EXPECT_EQ(0u, hardware.size() + radio.size() + network.size());

    // Seeded with a non-null value so the nullptr check proves GetThreadMetrics writes the
    // pointer.
    ThreadMetrics* metrics = reinterpret_cast<ThreadMetrics*>(1);
    EXPECT_EQ(CHIP_NO_ERROR, diagnostics.GetThreadMetrics(&metrics));
    EXPECT_EQ(nullptr, metrics);
}

// lwIP calls this from netif_add. The two letters are the name, and the list reports them with
// lwIP's interface number, e.g. WL0. Both output hooks accept packets and drop them.
err_t test_netif_init(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = 1500;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_MLD6;
    // Lambdas without captures convert to the plain function pointers lwIP stores.
    netif->output_ip6 = [](struct netif*, struct pbuf*, const ip6_addr_t*) -> err_t { return ERR_OK; };
    netif->linkoutput = [](struct netif*, struct pbuf*) -> err_t { return ERR_OK; };
    return ERR_OK;
}

// Global storage because lwIP keeps pointers to these in its interface list after add_interface
// returns.
struct netif test_netifs[2];

// Adds an interface with its link-local address and extra global addresses, all preferred.
void add_interface(struct netif& netif, uint8_t last_mac_byte, int globals) {
    // The core lock is held around every lwIP call below.
    LOCK_TCPIP_CORE();
    ASSERT_NE(nullptr, netif_add(&netif, nullptr, test_netif_init, tcpip_input));
    // The 0x02 first byte marks a locally administered address; the last byte tells the interfaces
    // apart.
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, last_mac_byte};
    netif.hwaddr_len = sizeof(mac);
    memcpy(netif.hwaddr, mac, sizeof(mac));
    // The link-local address is built from the MAC into slot 0.
    netif_create_ip6_linklocal_address(&netif, 1);
    // Marked preferred at once rather than left tentative.
    netif_ip6_addr_set_state(&netif, 0, IP6_ADDR_PREFERRED);
    for (int i = 0; i < globals; ++i) {
        ip6_addr_t address;
        // Addresses in 2001:db8::/32 whose low word is 0x100*last_mac_byte + i, e.g. 0x22 with i =
        // 1 gives 0x2201; PP_HTONL puts the words in network order.
        IP6_ADDR(&address, PP_HTONL(0x20010db8), 0, 0, PP_HTONL(0x100u * last_mac_byte + i));
        s8_t index = -1;
        // lwIP returns the slot it used, so that slot is marked preferred; with two globals they
        // take slots 1 and 2.
        ASSERT_EQ(ERR_OK, netif_add_ip6_address(&netif, &address, &index));
        netif_ip6_addr_set_state(&netif, index, IP6_ADDR_PREFERRED);
    }
    // Set up last, after all its addresses, so the interface lists as operational.
    netif_set_up(&netif);
    UNLOCK_TCPIP_CORE();
}

std::vector<uint8_t> bytes_of(const chip::ByteSpan& span) {
    return std::vector<uint8_t>(span.begin(), span.end());
}

std::vector<uint8_t> address_bytes(const struct netif& netif, int index) {
    // lwIP stores an address as four 32-bit words in network order; their 16 raw bytes compare
    // directly with the reported address bytes.
    const auto* words = reinterpret_cast<const uint8_t*>(netif_ip6_addr(&netif, index)->addr);
    return std::vector<uint8_t>(words, words + 16);
}

class NetworkInterfacesTest : public ::testing::Test {
protected:
    void SetUp() override { matter_test::boot(); }

    // head is seeded with a non-null value so a nullptr result proves GetNetworkInterfaces wrote
    // it; both calls run as firmware tasks.
    NetworkInterface* list() {
        NetworkInterface* head = reinterpret_cast<NetworkInterface*>(1);
        EXPECT_TRUE(vexa_sim::run_task(
            [&] { EXPECT_EQ(CHIP_NO_ERROR, GetDiagnosticDataProviderImpl().GetNetworkInterfaces(&head)); }));
        return head;
    }
    void release(NetworkInterface* head) {
        EXPECT_TRUE(
            vexa_sim::run_task([&] { GetDiagnosticDataProviderImpl().ReleaseNetworkInterfaces(head); }));
    }
};

TEST_F(NetworkInterfacesTest, NoInterfaceGivesAnEmptyList) {
    EXPECT_EQ(nullptr, list());
}

TEST_F(NetworkInterfacesTest, EachInterfaceReportsItsOwnNameMacAndAddresses) {
    ASSERT_TRUE(vexa_sim::run_task([] { add_interface(test_netifs[0], 0x11, 0); }));
    NetworkInterface* one = list();
    ASSERT_NE(nullptr, one);
    // The name is lwIP's two letters plus its interface number.
    EXPECT_EQ("WL0", std::string(one->name.data(), one->name.size()));
    EXPECT_TRUE(one->isOperational);
    EXPECT_EQ(InterfaceTypeEnum::kWiFi, one->type);
    EXPECT_TRUE(one->offPremiseServicesReachableIPv4IsNull);
    EXPECT_TRUE(one->offPremiseServicesReachableIPv6IsNull);
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0, 0, 0, 0, 0x11}), bytes_of(one->hardwareAddress));
    ASSERT_EQ(1u, one->IPv6Addresses.size());
    const std::vector<uint8_t> link_local = bytes_of(one->IPv6Addresses[0]);
    EXPECT_EQ(address_bytes(test_netifs[0], 0), link_local);
    // The first two bytes are fe80, the link-local prefix.
    EXPECT_EQ(0xFE, link_local[0]);
    EXPECT_EQ(0x80, link_local[1]);
    EXPECT_EQ(0u, one->IPv4Addresses.size());
    EXPECT_EQ(nullptr, one->Next);
    release(one);

    // A second interface (added first in lwIP's list) keeps its addresses to itself.
    ASSERT_TRUE(vexa_sim::run_task([] { add_interface(test_netifs[1], 0x22, 2); }));
    // lwIP puts the newest interface first, so the list's head is the second interface.
    NetworkInterface* two = list();
    ASSERT_NE(nullptr, two);
    ASSERT_NE(nullptr, two->Next);
    EXPECT_EQ(nullptr, two->Next->Next);
    EXPECT_EQ("WL1", std::string(two->name.data(), two->name.size()));
    ASSERT_EQ(3u, two->IPv6Addresses.size());
    // Addresses come in slot order: link-local first, then the two globals.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(address_bytes(test_netifs[1], i), bytes_of(two->IPv6Addresses[i]));
    EXPECT_EQ(1u, two->Next->IPv6Addresses.size());
    EXPECT_EQ(address_bytes(test_netifs[0], 0), bytes_of(two->Next->IPv6Addresses[0]));
    release(two);
}

// lwIP holds three addresses per interface, so the cap of eight is shown with iterators that offer
// more: ten addresses of one interface, interleaved with another's.
struct FakeInterfaces {
    // Iterates two interfaces, at = 0 and 1; Next advances and reports whether one is still
    // current.
    int at = 0;
    bool HasCurrent() const { return at < 2; }
    bool Next() { return ++at < 2; }
    // Identities are addresses within kIds, so FakeAddresses can tie each address to an interface
    // through the same array.
    chip::Inet::InterfaceId GetInterfaceId() const { return chip::Inet::InterfaceId(&kIds[at]); }
    CHIP_ERROR GetInterfaceName(char* buf, size_t size) const {
        snprintf(buf, size, "if%d", at);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetInterfaceType(chip::Inet::InterfaceType& type) const {
        // Interface 1's type cannot be read; the test expects it listed as kWiFi, with a log line.
        if (at == 1) return CHIP_ERROR_INTERNAL;
        type = chip::Inet::InterfaceType::Thread;
        return CHIP_NO_ERROR;
    }
    // Never yields a hardware address, so every entry's hardwareAddress stays empty and the
    // failure is logged.
    CHIP_ERROR GetHardwareAddress(uint8_t*, uint8_t&, uint8_t) const { return CHIP_ERROR_BUFFER_TOO_SMALL; }
    static constexpr int kIds[2] = {0, 1};
};

struct FakeAddresses {
    int at = 0;
    // Twenty addresses alternate between the interfaces (even positions go to interface 0), giving
    // each interface ten, two more than the cap.
    static constexpr int kCount = 20;
    bool HasCurrent() const { return at < kCount; }
    bool Next() { return ++at < kCount; }
    chip::Inet::InterfaceId GetInterfaceId() const {
        return chip::Inet::InterfaceId(&FakeInterfaces::kIds[at % 2]);
    }
    CHIP_ERROR GetIPv6Address(uint8_t (&address)[16]) const {
        memset(address, 0, sizeof(address));
        // The last byte records the address's position, so the test can tell which ones were kept.
        address[15] = static_cast<uint8_t>(at);
        return CHIP_NO_ERROR;
    }
};

TEST(NetworkInterfaceList, ReportsAtMostEightAddressesAndLogsWhatItCannotRead) {
    matter_test::boot();
    NetworkInterface* head = nullptr;
    ASSERT_TRUE(
        vexa_sim::run_task([&] { head = BuildNetworkInterfaceList<FakeInterfaces, FakeAddresses>(); }));
    ASSERT_NE(nullptr, head);
    ASSERT_NE(nullptr, head->Next);
    for (const NetworkInterface* ifp : {head, head->Next}) {
        // The head is interface 0 (its type read as Thread), holding positions 0,2,...,14; the
        // next holds 1,3,...,15.
        const int parity = ifp == head ? 0 : 1;
        ASSERT_EQ(8u, ifp->IPv6Addresses.size());
        // The first eight per interface are kept in order, e.g. i = 7 on the second interface
        // gives 15; positions 16 to 19 are dropped.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(2 * i + parity, int{ifp->IPv6Addresses[i][15]});
        EXPECT_TRUE(ifp->hardwareAddress.empty());
    }
    EXPECT_EQ(InterfaceTypeEnum::kThread, head->type);
    EXPECT_EQ(InterfaceTypeEnum::kWiFi, head->Next->type);
    EXPECT_TRUE(matter_test::log_holds("Failed to get interface type"));
    EXPECT_TRUE(matter_test::log_holds("Failed to get network hardware address"));
    ASSERT_TRUE(vexa_sim::run_task([&] { GetDiagnosticDataProviderImpl().ReleaseNetworkInterfaces(head); }));
}

// ---- The log sink ----

TEST(MatterLog, MessagesReachTheCoreLogAtTheirLevelUnderTheTagMatter) {
    matter_test::boot();
    // Maps each category to the exact tail its printed line must end with; whatever comes before
    // that tail is not checked.
    const struct {
        uint8_t category;
        const char* decoration;
    } kCategories[] = {
        {chip::Logging::kLogCategory_Error, "\x1b[0;31m[E][Matter] \x1b[0m\b[DL] text"},
        {chip::Logging::kLogCategory_Progress, "\x1b[0;32m[I][Matter] \x1b[0m\b[DL] text"},
        {chip::Logging::kLogCategory_Detail, "\x1b[0;34m[D][Matter] \x1b[0m\b[DL] text"},
        {chip::Logging::kLogCategory_Automation, "\x1b[0;32m[I][Matter] \x1b[0m\b[DL] text"},
    };
    for (const auto& c : kCategories) {
        matter_test::clear_log();
        ASSERT_TRUE(vexa_sim::run_task(
            [&] { chip::Logging::Log(chip::Logging::kLogModule_DeviceLayer, c.category, "text"); }));
        const auto lines = matter_test::log_lines();
        ASSERT_EQ(1u, lines.size()) << int(c.category);
        const std::string& line = lines[0];
        // Without this guard, a short line would make the substr offset underflow and throw.
        ASSERT_GE(line.size(), strlen(c.decoration));
        EXPECT_EQ(c.decoration, line.substr(line.size() - strlen(c.decoration))) << int(c.category);
    }

    // Detail messages only at Debug and above.
    matter_test::clear_log();
    ASSERT_TRUE(vexa_sim::run_task([] {
        // At Info, Detail messages are dropped and Progress messages pass.
        vexa_log_set_level(VexaLogLevelInfo);
        ChipLogDetail(DeviceLayer, "hidden");
        ChipLogProgress(DeviceLayer, "shown");
    }));
    // log_messages gives the message text alone, without the level, tag or module decoration.
    EXPECT_EQ(std::vector<std::string>{"shown"}, matter_test::log_messages());
}

TEST(MatterLog, PercentSignsInTheFormattedTextArePrintedAsTheyAre) {
    matter_test::boot();
    ASSERT_TRUE(vexa_sim::run_task([] {
        // The formatted result is printed as text, so the percent signs inside the %s argument and
        // the %% escape come out literally.
        ChipLogError(Inet, "%s and %d%%", "100% %s %d", 5);
        ChipLogProgress(Crypto, "%%s");
    }));
    EXPECT_EQ((std::vector<std::string>{"100% %s %d and 5%", "%s"}), matter_test::log_messages());
    // The Inet module shows as [IN], as DeviceLayer shows as [DL] above.
    EXPECT_NE(std::string::npos, matter_test::log_lines()[0].find("\b[IN] 100% %s %d and 5%"));
}

}  // namespace
