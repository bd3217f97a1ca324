// The mDNS responder's answers as matter.js's DNS codec reads them: the commissionable service with its
// subtypes and TXT keys, the operational service, legacy unicast, announcements and goodbyes; and the
// queries it must not answer, malformed ones among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "matter/dnssd/MdnsResponder.h"
#include "matterjs_tool.h"

namespace {

using namespace chip;
using namespace chip::Dnssd;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kInstance = 0x0123456789ABCDEFull;
constexpr char kInstanceName[] = "0123456789ABCDEF._matterc._udp.local";
constexpr char kHost[] = "0211223344AA.local";
constexpr uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0xAA};
constexpr uint8_t kAddresses[2][16] = {
    {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0xAA},
    {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01},
};

std::string hex(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

Bytes unhex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

CommissionAdvertisingParameters commissionable() {
    CommissionAdvertisingParameters p;
    p.longDiscriminator = 3840;
    p.vendorId = 0xFFF1;
    p.productId = 0x8000;
    p.deviceType = 0x0100;
    strcpy(p.deviceName, "Light");
    p.pairingHint = 33;
    p.sessionIdleIntervalMs = 500;
    p.sessionActiveIntervalMs = 300;
    return p;
}

class MdnsAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        if (*matterjs::missing() != '\0') GTEST_SKIP() << matterjs::missing();
        responder.SetHostName(kMac);
        responder.SetAddresses(kAddresses, 2);
        ASSERT_EQ(CHIP_NO_ERROR, responder.SetCommissionable(commissionable(), kInstance));
    }

    // Queries as matter.js encodes them, one for each NAME:TYPE.
    static std::vector<Bytes> queries(const std::vector<std::string>& items) {
        std::vector<std::string> args{"query"};
        args.insert(args.end(), items.begin(), items.end());
        std::vector<Bytes> out;
        for (const std::string& line : matterjs::run("dns.mjs", args)) out.push_back(unhex(line));
        EXPECT_EQ(items.size(), out.size());
        out.resize(items.size());
        return out;
    }
    static Bytes query(const std::string& item) { return queries({item})[0]; }

    Bytes answer(const Bytes& q, bool legacy = false) {
        Bytes out(kMaxMdnsMessageSize);
        MdnsResponder::Query how;
        how.legacyUnicast = legacy;
        out.resize(
            responder.Answer(ByteSpan(q.data(), q.size()), how, MutableByteSpan(out.data(), out.size())));
        return out;
    }

    // matter.js's reading of each message: its "message" line, then its records in a stable order.
    static std::vector<std::vector<std::string>> decode_all(const std::vector<Bytes>& messages) {
        std::vector<std::string> args{"decode"};
        for (const Bytes& m : messages) args.push_back(hex(m.data(), m.size()));
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : matterjs::run("dns.mjs", args)) {
            if (line.rfind("message ", 0) == 0 || line == "undecodable" || out.empty()) out.emplace_back();
            out.back().push_back(line);
        }
        for (std::vector<std::string>& lines : out) std::sort(lines.begin() + 1, lines.end());
        EXPECT_EQ(messages.size(), out.size());
        out.resize(messages.size());
        return out;
    }
    static std::vector<std::string> decode(const Bytes& message) { return decode_all({message})[0]; }

    MdnsResponder responder;
};

TEST_F(MdnsAnswers, CommissionableBrowseBringsSrvTxtAndAddresses) {
    const Bytes reply = answer(query("_matterc._udp.local:PTR"));
    ASSERT_FALSE(reply.empty());
    const std::string inst = kInstanceName;
    const std::string host = kHost;
    EXPECT_EQ(
        decode(reply),
        (std::vector<std::string>{
            "message 0 33792 ",
            "AN PTR _matterc._udp.local 4500 0 " + inst,
            "AR AAAA " + host + " 120 1 2001:db8::1",
            "AR AAAA " + host + " 120 1 fe80::11:22ff:fe33:44aa",
            "AR SRV " + inst + " 120 1 0 0 5540 " + host,
            "AR TXT " + inst + " 4500 1 D=3840 CM=1 VP=65521+32768 DT=256 DN=Light SII=500 SAI=300 PH=33",
        }));
    // Names are compressed: the service's labels appear once.
    const std::string raw(reply.begin(), reply.end());
    EXPECT_EQ(raw.find("_matterc"), raw.rfind("_matterc"));
}

TEST_F(MdnsAnswers, SubtypesAndDirectQuestionsAnsweredCaseInsensitively) {
    const std::string inst = kInstanceName;
    struct Case {
        std::string question;
        std::string first_answer;
    } cases[] = {
        {"_L3840._sub._matterc._udp.local:PTR", "AN PTR _L3840._sub._matterc._udp.local 4500 0 " + inst},
        {"_S15._sub._matterc._udp.local:PTR", "AN PTR _S15._sub._matterc._udp.local 4500 0 " + inst},
        {"_CM._sub._matterc._udp.local:PTR", "AN PTR _CM._sub._matterc._udp.local 4500 0 " + inst},
        {"_MATTERC._UDP.LOCAL:PTR", "AN PTR _matterc._udp.local 4500 0 " + inst},
        {"_services._dns-sd._udp.local:PTR",
         "AN PTR _services._dns-sd._udp.local 4500 0 _matterc._udp.local"},
        {inst + ":SRV", "AN SRV " + inst + " 120 1 0 0 5540 " + kHost},
        {std::string(kHost) + ":AAAA", "AN AAAA " + std::string(kHost) + " 120 1 2001:db8::1"},
    };
    std::vector<std::string> questions;
    for (const Case& c : cases) questions.push_back(c.question);
    std::vector<Bytes> answers;
    for (const Bytes& q : queries(questions)) answers.push_back(answer(q));
    const std::vector<std::vector<std::string>> decoded = decode_all(answers);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_GE(decoded[i].size(), 2u) << cases[i].question;
        EXPECT_EQ(cases[i].first_answer, decoded[i][1]) << cases[i].question;
    }
}

TEST_F(MdnsAnswers, OperationalServiceByInstanceAndFabricSubtype) {
    OperationalAdvertisingParameters op;
    op.compressedFabricId = 0x87E1B004E235A130ull;
    op.nodeId = 0x8FC7772401CD0696ull;
    ASSERT_EQ(CHIP_NO_ERROR, responder.AddOperational(op));
    // The same node again replaces its record.
    ASSERT_EQ(CHIP_NO_ERROR, responder.AddOperational(op));
    EXPECT_EQ(1u, responder.OperationalCount());
    responder.ClearCommissionable();

    const std::string inst = "87E1B004E235A130-8FC7772401CD0696._matter._tcp.local";
    const std::string host = kHost;
    EXPECT_EQ(decode(answer(query(inst + ":SRV"))), (std::vector<std::string>{
                                                        "message 0 33792 ",
                                                        "AN SRV " + inst + " 120 1 0 0 5540 " + host,
                                                        "AR AAAA " + host + " 120 1 2001:db8::1",
                                                        "AR AAAA " + host + " 120 1 fe80::11:22ff:fe33:44aa",
                                                    }));
    const std::vector<std::string> sub =
        decode(answer(query("_I87E1B004E235A130._sub._matter._tcp.local:PTR")));
    ASSERT_GE(sub.size(), 2u);
    EXPECT_EQ("AN PTR _I87E1B004E235A130._sub._matter._tcp.local 4500 0 " + inst, sub[1]);
    // The commissionable service is gone with the window.
    EXPECT_TRUE(answer(query("_matterc._udp.local:PTR")).empty());
}

// A device with every fabric it can hold, its window open for another administrator and four
// addresses: one announcement carries every record, and each fabric's instance is resolved for CASE.
TEST_F(MdnsAnswers, EveryFabricOfAFullTableIsAnnouncedAndResolved) {
    const uint8_t addresses[MdnsResponder::kMaxAddresses][16] = {
        {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0xAA},
        {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01},
        {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02},
        {0xFD, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03},
    };
    responder.SetAddresses(addresses, MdnsResponder::kMaxAddresses);
    std::vector<std::string> instances, questions;
    for (uint64_t fabric = 1; fabric <= MdnsResponder::kMaxOperational; ++fabric) {
        OperationalAdvertisingParameters op;
        op.compressedFabricId = 0xC0FFEE0000000000ull + fabric;
        op.nodeId = 0x00000000DEDE0000ull + fabric;
        op.sessionIdleIntervalMs = 500;
        op.sessionActiveIntervalMs = 300;
        ASSERT_EQ(CHIP_NO_ERROR, responder.AddOperational(op)) << fabric;
        char name[80];
        snprintf(name, sizeof(name), "%016llX-%016llX._matter._tcp.local",
                 static_cast<unsigned long long>(op.compressedFabricId),
                 static_cast<unsigned long long>(op.nodeId));
        instances.push_back(name);
        questions.push_back(instances.back() + ":SRV");
    }
    EXPECT_EQ(MdnsResponder::kMaxOperational, responder.OperationalCount());

    Bytes out(kMaxMdnsMessageSize);
    out.resize(responder.Announcement(MutableByteSpan(out.data(), out.size())));
    const std::vector<std::string> all = decode(out);
    // The commissionable service's 7 records, the operational enumeration, 4 records per fabric and the
    // addresses: none left out for want of room.
    EXPECT_EQ(1u + 7u + 1u + 4u * MdnsResponder::kMaxOperational + MdnsResponder::kMaxAddresses, all.size());
    for (const std::string& instance : instances) {
        EXPECT_NE(all.end(), std::find(all.begin(), all.end(),
                                       "AN SRV " + instance + " 120 1 0 0 5540 " + std::string(kHost)))
            << instance;
    }

    std::vector<Bytes> answers;
    for (const Bytes& q : queries(questions)) answers.push_back(answer(q));
    const std::vector<std::vector<std::string>> decoded = decode_all(answers);
    for (size_t i = 0; i < instances.size(); ++i) {
        ASSERT_GE(decoded[i].size(), 2u) << instances[i];
        EXPECT_EQ("AN SRV " + instances[i] + " 120 1 0 0 5540 " + kHost, decoded[i][1]);
        // The SRV brings every address along.
        EXPECT_EQ(1u + 1u + MdnsResponder::kMaxAddresses, decoded[i].size()) << instances[i];
    }
}

TEST_F(MdnsAnswers, LegacyUnicastEchoesIdAndQuestionWithShortTtl) {
    Bytes q = query("_matterc._udp.local:PTR");
    q[0] = 0x12;
    q[1] = 0x34;
    const std::vector<std::string> lines = decode(answer(q, true));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("message 4660 33792 _matterc._udp.local:PTR", lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(std::string::npos, lines[i].find(" 10 0 ")) << lines[i];
    }

    // Two questions, the second's name compressed onto the first's: both come back as asked.
    Bytes two = {0x56, 0x78, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    for (const char* label : {"_matterc", "_udp", "local"}) {
        two.push_back(uint8_t(strlen(label)));
        two.insert(two.end(), label, label + strlen(label));
    }
    two.insert(two.end(), {0, 0, 12, 0, 1});
    two.push_back(16);
    two.insert(two.end(), kInstanceName, kInstanceName + 16);
    two.insert(two.end(), {0xC0, 12, 0, 33, 0, 1});
    const std::vector<std::string> both = decode(answer(two, true));
    ASSERT_GE(both.size(), 3u);
    EXPECT_EQ("message 22136 33792 _matterc._udp.local:PTR," + std::string(kInstanceName) + ":SRV", both[0]);
}

TEST_F(MdnsAnswers, AnnouncementAndGoodbye) {
    Bytes out(kMaxMdnsMessageSize);
    out.resize(responder.Announcement(MutableByteSpan(out.data(), out.size())));
    const std::vector<std::string> all = decode(out);
    // Services enumeration, 4 PTRs, SRV, TXT and both addresses.
    EXPECT_EQ(1u + 9u, all.size());

    Bytes bye(kMaxMdnsMessageSize);
    bye.resize(responder.Announcement(MutableByteSpan(bye.data(), bye.size()),
                                      MdnsResponder::Services::kCommissionable, true));
    const std::vector<std::string> gone = decode(bye);
    EXPECT_EQ(1u + 7u, gone.size());
    for (size_t i = 1; i < gone.size(); ++i) {
        EXPECT_EQ(std::string::npos, gone[i].find("AAAA")) << gone[i];
        EXPECT_NE(std::string::npos, gone[i].find(" 0 ")) << gone[i];
    }
}

TEST_F(MdnsAnswers, ClosedWindowKeepsTheServiceWithoutTheCommissioningSubtype) {
    CommissionAdvertisingParameters closed = commissionable();
    closed.commissioningMode = CommissioningMode::kDisabled;
    ASSERT_EQ(CHIP_NO_ERROR, responder.SetCommissionable(closed, kInstance));
    EXPECT_TRUE(answer(query("_CM._sub._matterc._udp.local:PTR")).empty());
    const std::vector<std::string> lines = decode(answer(query(std::string(kInstanceName) + ":TXT")));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(std::string::npos, lines[1].find("D=3840 CM=0 ")) << lines[1];
}

// Hand-built messages: a question for name, type and class after a header with flags and a count.
Bytes message(uint16_t flags, uint16_t questions, const Bytes& body) {
    Bytes m = {
        0, 0, uint8_t(flags >> 8), uint8_t(flags), uint8_t(questions >> 8), uint8_t(questions), 0, 0, 0, 0,
        0, 0};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes name(std::initializer_list<const char*> labels) {
    Bytes out;
    for (const char* l : labels) {
        out.push_back(uint8_t(strlen(l)));
        out.insert(out.end(), l, l + strlen(l));
    }
    out.push_back(0);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(MdnsQueries, ForeignNamesAndMalformedMessagesGetNoAnswer) {
    MdnsResponder responder;
    responder.SetHostName(kMac);
    responder.SetAddresses(kAddresses, 1);
    ASSERT_EQ(CHIP_NO_ERROR, responder.SetCommissionable(commissionable(), kInstance));

    const Bytes service = name({"_matterc", "_udp", "local"});
    const Bytes ptrIn = {0, 12, 0, 1};
    struct Case {
        const char* what;
        Bytes message;
    } cases[] = {
        {"another service", message(0, 1, cat({name({"_hap", "_tcp", "local"}), ptrIn}))},
        {"another instance",
         message(0, 1, cat({name({"FFFF", "_matterc", "_udp", "local"}), {0, 33, 0, 1}}))},
        {"a type we do not have", message(0, 1, cat({service, {0, 1, 0, 1}}))},
        {"another class", message(0, 1, cat({service, {0, 12, 0, 3}}))},
        {"a response", message(0x8400, 1, cat({service, ptrIn}))},
        {"an update opcode", message(0x2800, 1, cat({service, ptrIn}))},
        {"no question", message(0, 0, {})},
        {"more questions than bytes", message(0, 2, cat({service, ptrIn}))},
        {"cut in the type", message(0, 1, cat({service, {0, 12, 0}}))},
        {"cut in a label", message(0, 1, {8, '_', 'm', 'a'})},
        {"no end of name", message(0, 1, {3, 'a', 'b', 'c'})},
        {"pointer to itself", message(0, 1, {0xC0, 12, 0, 12, 0, 1})},
        {"pointer forwards", message(0, 1, {0xC0, 14, 0, 12, 0, 1, 0})},
        {"pointer past the end", message(0, 1, {0xC0, 0xFF, 0, 12, 0, 1})},
        {"pointer cut short", message(0, 1, {0xC0})},
        {"extended label type", message(0, 1, cat({{0x41}, service, ptrIn}))},
        {"header only", message(0, 1, {})},
        {"shorter than a header", Bytes{0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Bytes out(kMaxMdnsMessageSize, 0xEE);
        EXPECT_EQ(0u, responder.Answer(ByteSpan(c.message.data(), c.message.size()), {},
                                       MutableByteSpan(out.data(), out.size())))
            << c.what;
    }

    // A name longer than 255 bytes through backward pointers: each label points at the one before.
    Bytes chain = message(0, 1, {});
    chain.push_back(63);
    chain.insert(chain.end(), 63, 'x');
    chain.push_back(0);
    const size_t first = 12;
    Bytes body = message(0, 5, {});
    body.insert(body.end(), chain.begin() + 12, chain.end());
    body.insert(body.end(), {0, 12, 0, 1});
    size_t previous = first;
    for (int i = 0; i < 4; ++i) {
        const size_t here = body.size();
        body.push_back(63);
        body.insert(body.end(), 63, 'y');
        body.push_back(uint8_t(0xC0 | (previous >> 8)));
        body.push_back(uint8_t(previous));
        body.insert(body.end(), {0, 12, 0, 1});
        previous = here;
    }
    Bytes out(kMaxMdnsMessageSize);
    EXPECT_EQ(0u, responder.Answer(ByteSpan(body.data(), body.size()), {},
                                   MutableByteSpan(out.data(), out.size())));

    // The well-formed query that all of these spoil is answered, also with a pointer into it.
    const Bytes good = message(0, 2, cat({service, ptrIn, {0xC0, 12, 0, 12, 0, 1}}));
    EXPECT_NE(0u, responder.Answer(ByteSpan(good.data(), good.size()), {},
                                   MutableByteSpan(out.data(), out.size())));
    // An answer that does not fit the buffer is not sent half-built.
    EXPECT_EQ(0u, responder.Answer(ByteSpan(good.data(), good.size()), {}, MutableByteSpan(out.data(), 40)));
}

TEST(MdnsQueries, NothingAdvertisedNothingAnswered) {
    MdnsResponder responder;
    responder.SetHostName(kMac);
    responder.SetAddresses(kAddresses, 2);
    const Bytes host = message(0, 1, cat({name({"0211223344AA", "local"}), {0, 28, 0, 1}}));
    Bytes out(kMaxMdnsMessageSize);
    EXPECT_EQ(0u, responder.Answer(ByteSpan(host.data(), host.size()), {},
                                   MutableByteSpan(out.data(), out.size())));
    EXPECT_EQ(0u, responder.Announcement(MutableByteSpan(out.data(), out.size())));
}

TEST(MdnsQueries, ParametersOutOfRangeRefused) {
    MdnsResponder responder;
    CommissionAdvertisingParameters p = commissionable();
    p.longDiscriminator = 0x1000;
    EXPECT_EQ(CHIP_ERROR_INVALID_ARGUMENT, responder.SetCommissionable(p, kInstance));
    p = commissionable();
    memset(p.deviceName, 'n', sizeof(p.deviceName));
    EXPECT_EQ(CHIP_ERROR_INVALID_ARGUMENT, responder.SetCommissionable(p, kInstance));
    EXPECT_FALSE(responder.HasCommissionable());

    OperationalAdvertisingParameters op;
    for (uint64_t node = 1; node <= MdnsResponder::kMaxOperational; ++node) {
        op.nodeId = node;
        EXPECT_EQ(CHIP_NO_ERROR, responder.AddOperational(op));
    }
    op.nodeId = 99;
    EXPECT_EQ(CHIP_ERROR_NO_MEMORY, responder.AddOperational(op));
}

}  // namespace
