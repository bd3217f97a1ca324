// The host's reassembly of channel WifiData: a full link frame goes on only when the Ethernet frame's own
// length says so, and the next link frame continues it only when its size completes that length.
#include "intercom_host_wifi_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using vexa_host::WifiDataReassembler;

// A frame of `length` bytes whose header says type (and, for IP, a packet of `says` bytes behind it).
Bytes frame(std::size_t length, std::uint16_t type, std::size_t says = 0, bool vlan = false) {
    Bytes bytes(length, 0x5A);
    std::size_t at = 12;
    if (vlan) {
        bytes[at] = 0x81;
        bytes[at + 1] = 0x00;
        at += 4;
    }
    bytes[at] = static_cast<std::uint8_t>(type >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(type);
    const std::size_t ip = at + 2;
    const std::size_t field = type == 0x0800 ? ip + 2 : ip + 4;
    if ((type == 0x0800 || type == 0x86DD) && field + 1 < length) {
        bytes[field] = static_cast<std::uint8_t>(says >> 8);
        bytes[field + 1] = static_cast<std::uint8_t>(says);
    }
    return bytes;
}

TEST(WifiDataFrameLength, ReadsTheFramesOwnLengthFields) {
    struct Case {
        const char* name;
        Bytes start;
        std::optional<std::size_t> length;
    };
    const Case cases[] = {
        {"IPv4 total length", frame(40, 0x0800, 1500), 1514},
        {"IPv6 payload length", frame(60, 0x86DD, 1200), 14 + 40 + 1200},
        {"802.3 length", frame(40, 1200), 1214},
        {"IPv4 behind a VLAN tag", frame(40, 0x0800, 1400, true), 1418},
        {"a type without a length", frame(40, 0x88B5), std::nullopt},
        {"shorter than a header", Bytes(10, 0), std::nullopt},
        {"IPv4 cut before its length", frame(16, 0x0800), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vexa_host::wifi_data_frame_length(c.start), c.length);
    }
}

TEST(WifiDataReassembler, JoinsOnlyWhatTheLengthSaysContinues) {
    std::vector<Bytes> frames;
    WifiDataReassembler reassembler(
        [&](std::span<const std::uint8_t> f) { frames.emplace_back(f.begin(), f.end()); });
    const Bytes long_ip = frame(1514, 0x0800, 1500);
    const Bytes exactly_one = frame(1019, 0x0800, 1005);
    const Bytes unknown = frame(1019, 0x88B5);
    const Bytes bogus = frame(1019, 0x0800, 9000);  // more than any frame: taken as it is
    const Bytes vlan_ip = frame(1514, 0x0800, 1496, true);
    reassembler.push(std::span(long_ip).first(1019));
    reassembler.push(std::span(long_ip).subspan(1019));
    reassembler.push(exactly_one);
    reassembler.push(unknown);
    reassembler.push(bogus);
    reassembler.push(std::span(vlan_ip).first(1019));
    reassembler.push(std::span(vlan_ip).subspan(1019));
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0], long_ip);
    EXPECT_EQ(frames[1], exactly_one);
    EXPECT_EQ(frames[2], unknown);
    EXPECT_EQ(frames[3], bogus);
    EXPECT_EQ(frames[4], vlan_ip);
}

// A station on the air can send a one-piece frame whose IP length claims more: the piece after it is
// read as its own frame (the liar is dropped and reported), never merged into it.
TEST(WifiDataReassembler, AFrameWhoseLengthLiesIsDroppedAndTheNextIsKept) {
    const Bytes liar = frame(1019, 0x0800, 1400);  // claims 1414 bytes
    const Bytes long_ip = frame(1514, 0x0800, 1500);
    struct Case {
        const char* what;
        std::vector<Bytes> next;  // the link frames after the liar
        std::vector<Bytes> frames;
    };
    const Bytes arp = frame(60, 0x0806);
    const Bytes tail(long_ip.begin() + 1019, long_ip.end());  // 495 bytes, 100 past the claim
    const Case cases[] = {
        {"a short frame", {arp}, {arp}},
        {"a long frame's two pieces",
         {Bytes(long_ip.begin(), long_ip.begin() + 1019), Bytes(long_ip.begin() + 1019, long_ip.end())},
         {long_ip}},
        {"a one-piece frame", {frame(1019, 0x88B5)}, {frame(1019, 0x88B5)}},
        {"a piece one byte short of the claim", {Bytes(394, 0x11)}, {Bytes(394, 0x11)}},
        {"a piece past the claim", {tail}, {tail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> frames;
        std::vector<std::pair<std::size_t, std::size_t>> dropped;
        WifiDataReassembler reassembler(
            [&](std::span<const std::uint8_t> f) { frames.emplace_back(f.begin(), f.end()); },
            [&](std::size_t held, std::size_t claimed) { dropped.emplace_back(held, claimed); });
        reassembler.push(liar);
        for (const Bytes& piece : c.next) reassembler.push(piece);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(dropped, (std::vector<std::pair<std::size_t, std::size_t>>{{1019, 1414}}));
    }
}

}  // namespace
