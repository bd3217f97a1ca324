// Channel CryptoBackup: host frames into the key-store backup server as the link hands them over, with
// the network processor up. The input is a sequence of frames, each a length byte and its bytes; each is
// delivered once the answers to the one before have come, as the host does.
//
// The target keeps its own copy of the key-store area, changed as the host's reading of each request
// says it must (a Write within the limits programs NOR-wise and is Ask only when the flash then holds
// its bytes, a wipe erases all), and every answer must be the one that copy predicts: the exact 524-byte
// event, and for a Read the Ask and 40 packets of the copy's bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "crypto_backup.h"
#include "fuzz_board.h"
#include "fuzz_link.h"
#include "intercom_host_backup.h"
#include "sl_mbedtls.h"
#include "sl_wifi.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"
#include "vexa_storage.h"
#include "wifi_config.h"

namespace {

using vexa_host::BackupCmd;
using vexa_host::BackupEvent;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAnswerWithinMs = 3000;
constexpr size_t kHeadSize = 12;

Bytes g_area;  // what the key-store area must hold

void bring_up() {
    vexa_storage::KeyStoreImage image;
    image.add(vexa_storage::Partition::Main, 8, 0x10, Bytes(32, 0x5A));
    image.add(vexa_storage::Partition::User, 12, 0x11, Bytes(300, 0x00));
    vexa_storage::Images images = vexa_storage::Storage::erased();
    images.nwp_flash = image.bytes();
    vexa_storage::Storage::restore(images);
    g_area = image.bytes();
    vexa_sim::run_task([] {
        if (sl_wifi_init(&wifi_config_client, nullptr, sl_wifi_default_event_handler) != SL_STATUS_OK)
            fuzz::fail("the network processor did not start");
        vexa_record_create("wifi", nullptr);
        fuzz::link_start();
        crypto_backup_server_init();
    });
}

BackupEvent bare(BackupCmd cmd) {
    BackupEvent event;
    event.cmd = static_cast<uint32_t>(cmd);
    return event;
}

// The answers a request must get, applying it to the copy of the area.
std::vector<BackupEvent> expected_answers(std::span<const uint8_t> frame) {
    if (frame.size() < kHeadSize) return {bare(BackupCmd::Error)};
    const uint32_t cmd = vexa_host::get_le32(&frame[0]);
    const uint32_t address = vexa_host::get_le32(&frame[4]);
    const uint32_t data_size = vexa_host::get_le32(&frame[8]);
    switch (cmd) {
        case static_cast<uint32_t>(BackupCmd::Read): {
            std::vector<BackupEvent> answers = {bare(BackupCmd::Ask)};
            for (size_t offset = 0; offset < g_area.size(); offset += vexa_host::kBackupDataSize) {
                answers.push_back(vexa_host::backup_request(
                    BackupCmd::Read, 0, std::span(g_area).subspan(offset, vexa_host::kBackupDataSize)));
            }
            return answers;
        }
        case static_cast<uint32_t>(BackupCmd::Write): {
            const bool in_limits = data_size != 0 && data_size <= vexa_host::kBackupDataSize &&
                                   data_size <= frame.size() - kHeadSize && address <= g_area.size() &&
                                   data_size <= g_area.size() - address;
            if (!in_limits) return {bare(BackupCmd::Nack)};
            bool holds = true;
            for (uint32_t i = 0; i < data_size; ++i) {
                g_area[address + i] &= frame[kHeadSize + i];
                holds = holds && g_area[address + i] == frame[kHeadSize + i];
            }
            return {bare(holds ? BackupCmd::Ask : BackupCmd::Nack)};
        }
        case static_cast<uint32_t>(BackupCmd::NwpInit):
        case static_cast<uint32_t>(BackupCmd::NwpDeinit):
            return {bare(BackupCmd::Ask)};
        case static_cast<uint32_t>(BackupCmd::UserDataWipe):
            std::fill(g_area.begin(), g_area.end(), 0xFF);
            return {bare(BackupCmd::Ask)};
        default:
            return {bare(BackupCmd::Error)};
    }
}

// As the board's start sets up the vendor start-up and mbedTLS.
void early() {
    SystemInit();
    sl_mbedtls_init();
}

}  // namespace

const fuzz::Target fuzz::target = {early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    fuzz::for_each_message({data, size}, [](std::span<const uint8_t> frame) {
        const std::vector<BackupEvent> expected = expected_answers(frame);
        if (!fuzz::link_deliver(IntercomChannelIdCryptoBackup, frame))
            fuzz::fail("channel CryptoBackup is not open");
        std::vector<Bytes> sent;
        for (uint32_t waited = 0; waited < kAnswerWithinMs && sent.size() < expected.size(); waited += 10) {
            vexa_delay_ms(10);
            for (Bytes& raw : fuzz::link_take_sent(IntercomChannelIdCryptoBackup))
                sent.push_back(std::move(raw));
        }
        if (sent.size() != expected.size()) fuzz::fail("a request did not get the answers it must");
        for (size_t i = 0; i < sent.size(); ++i) {
            if (sent[i] != vexa_host::encode_backup_event(expected[i]))
                fuzz::fail("an answer differs from what the key-store area predicts");
        }
    });
    // The worker of the last request is gone before the next input.
    vexa_delay_ms(20);
    if (!fuzz::link_take_sent(IntercomChannelIdCryptoBackup).empty())
        fuzz::fail("an answer nobody asked for");
    return 0;
}
