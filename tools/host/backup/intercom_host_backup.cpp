#include "intercom_host_backup.h"

#include <algorithm>
#include <cstdio>

#include "intercom_host_cli_tool.h"

namespace vexa_host {

namespace {

constexpr std::size_t kHeadSize = 12;

const char* cmd_name(std::uint32_t cmd) {
    switch (static_cast<BackupCmd>(cmd)) {
        case BackupCmd::Ask:
            return "Ask";
        case BackupCmd::Nack:
            return "Nack";
        case BackupCmd::Error:
            return "Error";
        case BackupCmd::Read:
            return "a data packet";
        default:
            return "an unknown answer";
    }
}

// One command's session: what has arrived since the request, consumed in order.
class Exchange {
public:
    Exchange(Link& link, std::uint32_t timeout_ms) : link_(link), channel_(link), timeout_ms_(timeout_ms) {}

    // The next event, or nullopt when none came in time (the reason is printed).
    std::optional<BackupEvent> next(const char* what) {
        if (!link_.run_until([&] { return channel_.received().size() > taken_; }, timeout_ms_)) {
            exit_ = cli_tool_no_answer(link_, what, timeout_ms_);
            return std::nullopt;
        }
        return channel_.received()[taken_++];
    }

    // Sends the request and expects its Ask.
    bool acknowledged(const BackupEvent& request, const char* what) {
        channel_.send(request);
        const std::optional<BackupEvent> answer = next("answer");
        if (!answer) return false;
        if (answer->cmd != static_cast<std::uint32_t>(BackupCmd::Ask)) {
            cli_tool_note("%s: the device answered %s", what, cmd_name(answer->cmd));
            exit_ = ExitDeviceError;
            return false;
        }
        return true;
    }

    BackupChannel& channel() { return channel_; }
    int exit_status() const { return exit_; }

private:
    Link& link_;
    BackupChannel channel_;
    std::uint32_t timeout_ms_;
    std::size_t taken_ = 0;
    int exit_ = ExitOk;
};

int save(Exchange& exchange, const std::string& file) {
    if (!exchange.acknowledged(backup_request(BackupCmd::Read), "backup save")) return exchange.exit_status();
    std::vector<std::uint8_t> image;
    image.reserve(kBackupAreaSize);
    while (image.size() < kBackupAreaSize) {
        const std::optional<BackupEvent> packet = exchange.next("the next packet");
        const std::size_t packets = image.size() / kBackupDataSize;
        if (!packet) {
            cli_tool_note("the stream ended after %zu of %zu packets", packets, kBackupPackets);
            return exchange.exit_status();
        }
        if (packet->cmd != static_cast<std::uint32_t>(BackupCmd::Read) ||
            packet->data_size != kBackupDataSize) {
            cli_tool_note("the stream ended after %zu of %zu packets: the device answered %s", packets,
                          kBackupPackets, cmd_name(packet->cmd));
            return ExitDeviceError;
        }
        image.insert(image.end(), packet->data.begin(), packet->data.end());
    }
    std::string error;
    if (!cli_tool_write_file(file, image, error)) {
        cli_tool_note("%s", error.c_str());
        return ExitUsage;
    }
    std::printf("saved %zu bytes\n", image.size());
    return ExitOk;
}

int restore(Exchange& exchange, const std::string& file) {
    std::vector<std::uint8_t> image;
    std::string error;
    if (!cli_tool_read_file(file, kBackupAreaSize, image, error) || image.size() != kBackupAreaSize) {
        cli_tool_note("%s", error.empty() ? (file + " is not a 20480-byte image of the key store").c_str()
                                          : error.c_str());
        return ExitUsage;
    }
    if (!exchange.acknowledged(backup_request(BackupCmd::UserDataWipe), "wipe before the restore"))
        return exchange.exit_status();
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < kBackupAreaSize; offset += kBackupDataSize) {
        const std::span<const std::uint8_t> block(image.data() + offset, kBackupDataSize);
        // The wipe left these erased already.
        if (std::all_of(block.begin(), block.end(), [](std::uint8_t byte) { return byte == 0xFF; })) continue;
        char what[48];
        std::snprintf(what, sizeof what, "write at 0x%04zx", offset);
        if (!exchange.acknowledged(
                backup_request(BackupCmd::Write, static_cast<std::uint32_t>(offset), block), what))
            return exchange.exit_status();
        ++written;
    }
    std::printf("restored %zu blocks of %zu bytes\n", written, kBackupDataSize);
    return ExitOk;
}

}  // namespace

BackupEvent backup_request(BackupCmd cmd, std::uint32_t address, std::span<const std::uint8_t> data) {
    BackupEvent event;
    event.cmd = static_cast<std::uint32_t>(cmd);
    event.address = address;
    const std::size_t size = std::min(data.size(), kBackupDataSize);
    event.data_size = static_cast<std::uint32_t>(size);
    std::copy_n(data.begin(), size, event.data.begin());
    return event;
}

std::vector<std::uint8_t> encode_backup_event(const BackupEvent& event) {
    std::vector<std::uint8_t> out(kBackupEventSize);
    put_le32(&out[0], event.cmd);
    put_le32(&out[4], event.address);
    put_le32(&out[8], event.data_size);
    std::copy(event.data.begin(), event.data.end(), out.begin() + kHeadSize);
    return out;
}

std::optional<BackupEvent> decode_backup_event(std::span<const std::uint8_t> payload) {
    if (payload.size() != kBackupEventSize) return std::nullopt;
    BackupEvent event;
    event.cmd = get_le32(&payload[0]);
    event.address = get_le32(&payload[4]);
    event.data_size = get_le32(&payload[8]);
    if (event.data_size > kBackupDataSize) return std::nullopt;
    std::copy(payload.begin() + kHeadSize, payload.end(), event.data.begin());
    return event;
}

BackupChannel::BackupChannel(Link& link) : link_(link) {
    link.open_channel(ChannelId::CryptoBackup, [this](std::span<const std::uint8_t> payload) {
        std::optional<BackupEvent> event = decode_backup_event(payload);
        if (!event) {
            ++dropped_;
            return;
        }
        received_.push_back(*event);
    });
}

std::size_t BackupChannel::send(const BackupEvent& event) {
    return link_.send(ChannelId::CryptoBackup, encode_backup_event(event));
}

bool backup_tool_parse(const std::vector<std::string>& words, BackupToolOptions& options,
                       std::string& error) {
    if (words.empty() || (words[0] != "save" && words[0] != "restore" && words[0] != "wipe")) {
        error = "backup needs a command: save FILE, restore FILE or wipe";
        return false;
    }
    options.command = words[0];
    const std::size_t expected = options.command == "wipe" ? 1 : 2;
    if (words.size() < expected || (expected == 2 && words[1].rfind("--", 0) == 0)) {
        error = "backup " + options.command + " needs a FILE";
        return false;
    }
    if (words.size() > expected) {
        error = "backup " + options.command + " takes no " + words[expected];
        return false;
    }
    if (expected == 2) options.file = words[1];
    return true;
}

int backup_tool_run(Link& link, const BackupToolOptions& options) {
    Exchange exchange(link, options.timeout_ms);
    int status = ExitOk;
    if (options.command == "save") {
        status = save(exchange, options.file);
    } else if (options.command == "restore") {
        status = restore(exchange, options.file);
    } else if (exchange.acknowledged(backup_request(BackupCmd::UserDataWipe), "backup wipe")) {
        std::printf("wiped\n");
    } else {
        status = exchange.exit_status();
    }
    std::fflush(stdout);
    if (exchange.channel().dropped() > 0)
        cli_tool_note("%llu CryptoBackup messages dropped",
                      static_cast<unsigned long long>(exchange.channel().dropped()));
    return status;
}

}  // namespace vexa_host
