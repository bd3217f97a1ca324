#include "intercom_host_info.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "intercom_host_cli_tool.h"

namespace vexa_host {

namespace {

constexpr std::size_t kValueOffset = kSlInfoTextField;
constexpr std::size_t kIsLastOffset = 2 * kSlInfoTextField;

std::optional<std::string> text_of(std::span<const std::uint8_t> field) {
    const void* end = std::memchr(field.data(), 0, field.size());
    if (end == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(field.data()),
                       static_cast<const std::uint8_t*>(end) - field.data());
}

}  // namespace

std::optional<SlInfoRecord> decode_sl_info(std::span<const std::uint8_t> payload) {
    if (payload.size() != kSlInfoRecordSize || payload[kIsLastOffset] > 1) return std::nullopt;
    std::optional<std::string> key = text_of(payload.subspan(0, kSlInfoTextField));
    std::optional<std::string> value = text_of(payload.subspan(kValueOffset, kSlInfoTextField));
    if (!key || !value) return std::nullopt;
    return SlInfoRecord{std::move(*key), std::move(*value), payload[kIsLastOffset] == 1};
}

SlInfoChannel::SlInfoChannel(Link& link) {
    link.open_channel(ChannelId::SlInfo, [this](std::span<const std::uint8_t> payload) {
        std::optional<SlInfoRecord> record = decode_sl_info(payload);
        if (!record || complete_) {
            ++dropped_;
            return;
        }
        complete_ = record->is_last;
        records_.push_back(std::move(*record));
    });
}

int info_tool_run(Link& link, std::uint32_t timeout_ms) {
    SlInfoChannel channel(link);
    const bool complete =
        link.run_until([&] { return channel.complete(); },
                       timeout_ms == 0 ? std::numeric_limits<std::uint32_t>::max() : timeout_ms);
    if (channel.dropped() > 0)
        cli_tool_note("%llu SlInfo records dropped", static_cast<unsigned long long>(channel.dropped()));
    if (!complete) {
        if (link.is_terminal()) {
            cli_tool_note("link ended after %zu of the report's records: %s", channel.records().size(),
                          link_status_name(link.status()));
            return ExitLink;
        }
        cli_tool_note("no complete report within %u ms (%zu records)", timeout_ms, channel.records().size());
        return ExitNoAnswer;
    }
    for (const SlInfoRecord& record : channel.records())
        std::printf("%s: %s\n", record.key.c_str(), record.value.c_str());
    std::fflush(stdout);
    return ExitOk;
}

}  // namespace vexa_host
