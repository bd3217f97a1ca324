#pragma once

// The device's mDNS records and the answers to queries for them, without a network: the advertiser
// feeds it received queries and sends what it builds. Only our own names are ever answered.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/Span.h"

namespace chip {
namespace Dnssd {

constexpr uint16_t kMdnsPort = 5353;
// What fits one datagram on a link with the IPv6 minimum MTU.
constexpr size_t kMaxMdnsMessageSize = 1232;

enum class CommissioningMode : uint8_t {
    kDisabled = 0,
    kEnabledBasic = 1,
    kEnabledEnhanced = 2,
};

// A value of 0 (or an empty name) leaves its TXT key out.
struct CommissionAdvertisingParameters {
    uint16_t port = 5540;
    uint16_t longDiscriminator = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint32_t deviceType = 0;
    char deviceName[33] = {};
    CommissioningMode commissioningMode = CommissioningMode::kEnabledBasic;
    uint16_t pairingHint = 0;
    uint32_t sessionIdleIntervalMs = 0;
    uint32_t sessionActiveIntervalMs = 0;
};

struct OperationalAdvertisingParameters {
    uint64_t compressedFabricId = 0;
    uint64_t nodeId = 0;
    uint16_t port = 5540;
    uint32_t sessionIdleIntervalMs = 0;
    uint32_t sessionActiveIntervalMs = 0;
};

class MdnsResponder {
public:
    static constexpr size_t kMaxAddresses = 4;
    // One record for every fabric the device can hold (the server checks it against its table).
    static constexpr size_t kMaxOperational = 5;
    static constexpr size_t kInstanceNameLength = 16;
    // <16 hex>-<16 hex>
    static constexpr size_t kOperationalInstanceLength = 33;
    static constexpr uint32_t kHostTtlSeconds = 120;
    static constexpr uint32_t kServiceTtlSeconds = 4500;
    static constexpr uint32_t kLegacyTtlSeconds = 10;

    // The host name is the MAC address in upper-case hexadecimal.
    void SetHostName(const uint8_t (&mac)[6]);
    // Up to kMaxAddresses IPv6 addresses of the interface, 16 bytes each; the rest are ignored.
    void SetAddresses(const uint8_t (*addresses)[16], size_t count);
    size_t AddressCount() const { return mAddressCount; }

    // The commissionable service's instance is 16 upper-case hex characters of a 64-bit random value.
    CHIP_ERROR SetCommissionable(const CommissionAdvertisingParameters& params, uint64_t instance);
    void ClearCommissionable() { mCommissionable = false; }
    bool HasCommissionable() const { return mCommissionable; }
    const char* CommissionableInstanceName() const { return mCommissionableInstance; }
    uint64_t CommissionableInstance() const { return mCommissionableInstanceValue; }

    // A second record for the same fabric and node replaces the first.
    CHIP_ERROR AddOperational(const OperationalAdvertisingParameters& params);
    void ClearOperational() { mOperationalCount = 0; }
    size_t OperationalCount() const { return mOperationalCount; }

    struct Query {
        // The query came from a port other than 5353: answered to the sender alone, with its id and
        // questions, short TTLs and no cache-flush bit.
        bool legacyUnicast = false;
    };

    // Builds the answer to a received message into out and returns its length, 0 when there is
    // nothing to say: a response, an opcode other than a standard query, a malformed message, or
    // no question about our names.
    size_t Answer(ByteSpan message, const Query& query, MutableByteSpan out) const;

    // Every record unsolicited, or with TTL 0 as a goodbye; 0 when there is nothing to announce.
    enum class Services : uint8_t { kAll, kCommissionable, kOperational };
    size_t Announcement(MutableByteSpan out, Services services = Services::kAll, bool goodbye = false) const;

    struct Record;
    struct Name {
        static constexpr size_t kMaxLabels = 6;
        const char* labels[kMaxLabels];
        uint8_t lengths[kMaxLabels];
        uint8_t count;
    };

private:
    // The commissionable service's 7 records, the operational service's enumeration and 4 records of
    // each instance, and the addresses.
    static constexpr size_t kMaxRecords = 7 + 1 + 4 * kMaxOperational + kMaxAddresses;
    static constexpr size_t kMaxTxt = 160;

    size_t Records(Record* out, Services services) const;

    char mHost[13] = "000000000000";
    uint8_t mAddresses[kMaxAddresses][16] = {};
    size_t mAddressCount = 0;

    bool mCommissionable = false;
    char mCommissionableInstance[kInstanceNameLength + 1] = {};
    uint64_t mCommissionableInstanceValue = 0;
    char mLongSubtype[8] = {};   // _L<0..4095>
    char mShortSubtype[5] = {};  // _S<0..15>
    uint16_t mCommissionablePort = 0;
    uint8_t mCommissionableTxt[kMaxTxt] = {};
    size_t mCommissionableTxtLength = 0;
    bool mCommissioningModeOpen = false;

    struct Operational {
        char instance[kOperationalInstanceLength + 1];
        char subtype[2 + 16 + 1];  // _I<16 hex>
        uint16_t port;
        uint8_t txt[32];
        size_t txtLength;
    };
    Operational mOperational[kMaxOperational] = {};
    size_t mOperationalCount = 0;
};

}  // namespace Dnssd
}  // namespace chip
