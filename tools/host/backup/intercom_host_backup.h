#pragma once

// The key-store backup server as the host sees it: on channel CryptoBackup every message is a 524-byte
// event (cmd, address, data_size as little-endian words, then 512 data bytes). A Read is answered by an
// Ask and then the 20,480-byte area in 40 packets of 512 bytes, in flash order and all with address 0;
// a Write programs data_size bytes at address without erasing; a UserDataWipe erases the area. Each is
// answered by Ask, Nack (the flash failed or the write was refused) or Error (unknown command). Also
// intercom-host backup.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "intercom_host_link.h"

namespace vexa_host {

enum class BackupCmd : std::uint32_t {
    Read = 0,
    Write = 1,
    NwpInit = 2,
    NwpDeinit = 3,
    UserDataWipe = 4,
    Ask = 5,
    Nack = 6,
    Error = 0xFFFFFFFF,
};

constexpr std::size_t kBackupEventSize = 524;
constexpr std::size_t kBackupDataSize = 512;
constexpr std::size_t kBackupAreaSize = 0x5000;
constexpr std::size_t kBackupPackets = kBackupAreaSize / kBackupDataSize;

struct BackupEvent {
    std::uint32_t cmd = 0;  // a BackupCmd, or any other value the peer sent
    std::uint32_t address = 0;
    std::uint32_t data_size = 0;
    std::array<std::uint8_t, kBackupDataSize> data{};
    bool operator==(const BackupEvent&) const = default;
};

BackupEvent backup_request(BackupCmd cmd, std::uint32_t address = 0, std::span<const std::uint8_t> data = {});
std::vector<std::uint8_t> encode_backup_event(const BackupEvent& event);
// nullopt for a payload that is not 524 bytes or whose data_size passes 512.
std::optional<BackupEvent> decode_backup_event(std::span<const std::uint8_t> payload);

// Opens channel CryptoBackup and keeps every event that arrives, in order; payloads that do not decode
// go to the drop count.
class BackupChannel {
public:
    explicit BackupChannel(Link& link);
    std::size_t send(const BackupEvent& event);
    std::vector<BackupEvent>& received() { return received_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    Link& link_;
    std::vector<BackupEvent> received_;
    std::uint64_t dropped_ = 0;
};

struct BackupToolOptions {
    std::string command;               // save, restore or wipe
    std::string file;                  // save, restore: the image of the whole area
    std::uint32_t timeout_ms = 20000;  // each wait for an answer or a packet
};

// Parses the words after "backup"; false with a message in error.
bool backup_tool_parse(const std::vector<std::string>& words, BackupToolOptions& options, std::string& error);

// Runs the command on a link whose handshake is done. save writes the 20,480-byte image only once all
// 40 packets have come; restore wipes the area and writes back every 512-byte block of the image that is
// not erased. ExitOk, ExitUsage (an image that is not 20,480 bytes, an unwritable file), ExitDeviceError
// (Nack or Error, or a stream that ended early), ExitNoAnswer or ExitLink.
int backup_tool_run(Link& link, const BackupToolOptions& options);

}  // namespace vexa_host
