// The BLE air's capture: the link layer's PDUs in the Bluetooth LE link-layer link type (access address,
// header, payload, CRC), each at the model's time. The model moves values, not PDUs, so the PDUs are
// made here at the points where it exchanges something: a central's scan, the connection, and each
// ATT and SMP PDU of the link. Runs under the model's lock; nothing is made while no file is open.
#include <algorithm>
#include <random>

#include "nwp_ble_state_i.h"
#include "nwp_pcap_i.h"
#include "vexa_nwp_air.h"

namespace vexa_nwp::ble {
namespace {

constexpr uint32_t kLinkTypeBleLinkLayer = 251;
constexpr uint32_t kAdvertisingAccessAddress = 0x8E89BED6;
constexpr uint32_t kAdvertisingCrcInit = 0x555555;
constexpr uint32_t kCrcPolynomial = 0x00065B;  // x^24 + x^10 + x^9 + x^6 + x^4 + x^3 + x + 1, x^24 implied

// Advertising PDU header: the type, and the address types of the PDU's first and second address.
constexpr uint8_t kAdvInd = 0x0;
constexpr uint8_t kScanReq = 0x3;
constexpr uint8_t kScanRsp = 0x4;
constexpr uint8_t kConnectInd = 0x5;
constexpr uint8_t kTxAddRandom = 0x40;
constexpr uint8_t kRxAddRandom = 0x80;

// Data PDU header: an L2CAP PDU's first fragment or a continuation, and the acknowledgement bits.
constexpr uint8_t kLlidContinuation = 1;
constexpr uint8_t kLlidStart = 2;
constexpr uint8_t kNesn = 0x04;
constexpr uint8_t kSn = 0x08;

// The CONNECT_IND's link parameters the model leaves open: a 1.25 ms window at once, all 37 data
// channels, the sleep clock's best accuracy.
constexpr uint8_t kWindowSize = 1;
constexpr uint16_t kWindowOffset = 0;
constexpr uint8_t kChannelMap[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0x1F};

struct Capture {
    int fd = -1;
    // The links' access addresses and CRCInits come from a stream of the capture's own, so that a run
    // with a capture draws the same random numbers as one without.
    std::mt19937 random{0xB1E};
    uint32_t access_address = 0;
    uint32_t crc_init = 0;
    uint32_t central_pdus = 0;  // data PDUs each side sent on the link: their SN and NESN bits
    uint32_t device_pdus = 0;
};

Capture& capture() {
    static Capture state;
    return state;
}

void append_le(Bytes& to, uint32_t value, size_t octets) {
    for (size_t i = 0; i < octets; ++i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void append(Bytes& to, const Address& address) {
    to.insert(to.end(), address.begin(), address.end());
}

// The CRC over header and payload, their bits taken least significant first as they go on air. The
// register leaves from its position 23, so each byte of the result holds eight positions reversed.
void append_crc(Bytes& packet, size_t from, uint32_t init) {
    uint32_t crc = init;
    for (size_t i = from; i < packet.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t feedback = ((crc >> 23) ^ (packet[i] >> bit)) & 1;
            crc = (crc << 1) & 0xFFFFFF;
            if (feedback != 0) crc ^= kCrcPolynomial;
        }
    }
    uint32_t sent = 0;
    for (int position = 0; position < 24; ++position) sent |= ((crc >> position) & 1) << (23 - position);
    append_le(packet, sent, 3);
}

void write_pdu(uint32_t access_address, uint32_t crc_init, uint8_t header, const Bytes& payload) {
    Bytes packet;
    append_le(packet, access_address, 4);
    packet.push_back(header);
    packet.push_back(static_cast<uint8_t>(payload.size()));
    packet.insert(packet.end(), payload.begin(), payload.end());
    append_crc(packet, 4, crc_init);
    pcap_append(capture().fd, now_us(), packet.data(), packet.size());
}

void write_advertising(uint8_t header, const Bytes& payload) {
    write_pdu(kAdvertisingAccessAddress, kAdvertisingCrcInit, header, payload);
}

uint8_t tx_add(uint8_t address_type) {
    return address_type != 0 ? kTxAddRandom : 0;
}

uint8_t rx_add(uint8_t address_type) {
    return address_type != 0 ? kRxAddRandom : 0;
}

// The advertiser's ADV_IND: its address and advertising data.
void write_adv_ind() {
    const Stack& s = stack();
    Bytes payload;
    append(payload, s.adv_address);
    payload.insert(payload.end(), s.adv_data.begin(), s.adv_data.end());
    write_advertising(kAdvInd | tx_add(s.adv_address_type), payload);
}

// An access address the link layer allows: not the advertising one nor one bit from it, not four equal
// octets, at most six equal bits in a row, at most 24 transitions and two in the top six bits at least.
bool allowed_access_address(uint32_t address) {
    if (__builtin_popcount(address ^ kAdvertisingAccessAddress) <= 1) return false;
    if ((address & 0xFF) * 0x01010101u == address) return false;
    const uint32_t transitions = address ^ (address >> 1);
    if (__builtin_popcount(transitions & 0x7FFFFFFF) > 24) return false;
    if (__builtin_popcount((transitions >> 26) & 0x1F) < 2) return false;
    int run = 1;
    for (int bit = 1; bit < 32; ++bit) {
        run = ((address >> bit) & 1) == ((address >> (bit - 1)) & 1) ? run + 1 : 1;
        if (run > 6) return false;
    }
    return true;
}

}  // namespace

void capture_scan(const Central& central, bool answered) {
    if (capture().fd < 0) return;
    const Stack& s = stack();
    write_adv_ind();
    uint8_t scanner_type = 0;
    Bytes request;
    append(request, central_address(central, &scanner_type));
    append(request, s.adv_address);
    write_advertising(kScanReq | tx_add(scanner_type) | rx_add(s.adv_address_type), request);
    if (!answered) return;
    Bytes response;
    append(response, s.adv_address);
    response.insert(response.end(), s.scan_response.begin(), s.scan_response.end());
    write_advertising(kScanRsp | tx_add(s.adv_address_type), response);
}

void capture_connect() {
    Capture& c = capture();
    if (c.fd < 0) return;
    write_adv_ind();
    do {
        c.access_address = static_cast<uint32_t>(c.random());
    } while (!allowed_access_address(c.access_address));
    c.crc_init = static_cast<uint32_t>(c.random()) & 0xFFFFFF;
    c.central_pdus = c.device_pdus = 0;
    const uint8_t hop = static_cast<uint8_t>(5 + c.random() % 12);  // 5 to 16, with the best clock accuracy
    const Link& l = link();
    Bytes payload;
    append(payload, l.air);
    append(payload, l.local);
    append_le(payload, c.access_address, 4);
    append_le(payload, c.crc_init, 3);
    payload.push_back(kWindowSize);
    append_le(payload, kWindowOffset, 2);
    append_le(payload, l.interval, 2);
    append_le(payload, l.latency, 2);
    append_le(payload, l.timeout, 2);
    payload.insert(payload.end(), std::begin(kChannelMap), std::end(kChannelMap));
    payload.push_back(hop);
    write_advertising(kConnectInd | tx_add(l.air_type) | rx_add(l.local_type), payload);
}

void capture_l2cap(bool from_central, uint16_t cid, const Bytes& payload, uint16_t pdu_octets, size_t first,
                   size_t count) {
    Capture& c = capture();
    if (c.fd < 0 || pdu_octets == 0) return;
    Bytes l2cap;
    append_le(l2cap, static_cast<uint32_t>(payload.size()), 2);
    append_le(l2cap, cid, 2);
    l2cap.insert(l2cap.end(), payload.begin(), payload.end());
    uint32_t& sent = from_central ? c.central_pdus : c.device_pdus;
    const uint32_t& received = from_central ? c.device_pdus : c.central_pdus;
    size_t index = 0;
    for (size_t at = 0; at < l2cap.size(); at += pdu_octets, ++index) {
        if (index < first || index - first >= count) continue;
        const auto fragment = l2cap.begin() + static_cast<std::ptrdiff_t>(at);
        const Bytes part(fragment, fragment + static_cast<std::ptrdiff_t>(
                                                  std::min<size_t>(pdu_octets, l2cap.size() - at)));
        const uint8_t header =
            static_cast<uint8_t>((index == 0 ? kLlidStart : kLlidContinuation) |
                                 ((received & 1) != 0 ? kNesn : 0) | ((sent & 1) != 0 ? kSn : 0));
        write_pdu(c.access_address, c.crc_init, header, part);
        sent++;
    }
}

}  // namespace vexa_nwp::ble

namespace vexa_nwp {

bool ble_pcap_open(const std::string& path, std::string& error) {
    const int fd = pcap_create(path, ble::kLinkTypeBleLinkLayer, "the BLE air's capture", error);
    if (fd < 0) return false;
    Lock lock(model_lock());
    ble::capture().fd = fd;
    return true;
}

}  // namespace vexa_nwp
