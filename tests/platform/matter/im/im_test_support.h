#pragma once

// What the tests of the interaction model share: a reader that rebuilds attribute values from ReportData
// messages (lists sent whole or as an empty list and appends over several messages), and TLV helpers.

#include <stdint.h>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "matter/CHIPError.h"
#include "matter/Span.h"
#include "matter/TLV.h"

namespace im_test {

using Bytes = std::vector<uint8_t>;

struct Path {
    uint16_t endpoint = 0;
    uint32_t cluster = 0;
    uint32_t attribute = 0;
    friend bool operator<(const Path& a, const Path& b) {
        return std::tie(a.endpoint, a.cluster, a.attribute) < std::tie(b.endpoint, b.cluster, b.attribute);
    }
    friend bool operator==(const Path& a, const Path& b) {
        return std::tie(a.endpoint, a.cluster, a.attribute) == std::tie(b.endpoint, b.cluster, b.attribute);
    }
};

struct Attribute {
    uint32_t version = 0;
    // A status in place of data.
    std::optional<uint8_t> status;
    bool isList = false;
    // The value (anonymous tag), or the list's items.
    Bytes value;
    std::vector<Bytes> items;
};

// Copies the reader's current element (a container whole) to writer under tag.
CHIP_ERROR copy_element(chip::TLV::TLVReader& reader, chip::TLV::TLVWriter& writer, chip::TLV::Tag tag);
// The current element as bytes with an anonymous tag.
Bytes element_bytes(chip::TLV::TLVReader& reader);
uint64_t as_uint(const Bytes& element);
bool as_bool(const Bytes& element);

// One EventReportIB: an event's data, or the status of a requested path (path.attribute is the event id).
struct Event {
    Path path;
    std::optional<uint8_t> status;
    uint64_t number = 0;
    uint8_t priority = 0;
    std::optional<uint64_t> systemTimestamp;
    // The data element (anonymous tag).
    Bytes data;
};

class ReportReader {
public:
    std::map<Path, Attribute> attributes;
    // Every event report of every message, in order.
    std::vector<Event> events;
    // Of the last message.
    std::optional<uint32_t> subscriptionId;
    bool moreChunks = false;
    bool suppressResponse = false;
    size_t eventReports = 0;
    size_t messages = 0;
    // AttributeReportIBs in the last message.
    size_t reportsInLast = 0;

    // Takes one ReportData; an error when it is malformed (an append to a list never started among them).
    CHIP_ERROR Feed(chip::ByteSpan message);
};

}  // namespace im_test
