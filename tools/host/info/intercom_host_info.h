#pragma once

// The device-information report as the host sees it: channel SlInfo carries one 259-byte record per
// key/value pair (key and value as NUL-terminated text in 129 bytes each, then an is_last byte), sent
// once per boot as soon as the host has opened the channel. Also intercom-host info.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "intercom_host_link.h"

namespace vexa_host {

constexpr std::size_t kSlInfoRecordSize = 259;
constexpr std::size_t kSlInfoTextField = 129;

struct SlInfoRecord {
    std::string key;
    std::string value;
    bool is_last = false;
    bool operator==(const SlInfoRecord&) const = default;
};

// nullopt for a payload that is not 259 bytes, a text without its NUL inside its field, or an is_last
// byte other than 0 and 1.
std::optional<SlInfoRecord> decode_sl_info(std::span<const std::uint8_t> payload);

// Opens channel SlInfo on the link and gathers the records of the report in order, up to the one marked
// last; what arrives after it, and records that do not decode, go to the drop count.
class SlInfoChannel {
public:
    explicit SlInfoChannel(Link& link);
    const std::vector<SlInfoRecord>& records() const { return records_; }
    bool complete() const { return complete_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    std::vector<SlInfoRecord> records_;
    bool complete_ = false;
    std::uint64_t dropped_ = 0;
};

// intercom-host info on a link whose handshake is done: waits for the whole report (timeout_ms; 0
// waits without limit) and then prints its pairs as "key: value" lines. Returns ExitOk, ExitLink when
// the link ended first, or ExitNoAnswer.
int info_tool_run(Link& link, std::uint32_t timeout_ms);

}  // namespace vexa_host
