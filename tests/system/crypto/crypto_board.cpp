/*
 * Boots the simulated board for the crypto tests and provides helpers that probe it afterwards.
 * Power-up restores the storage images, then in one simulated task starts logging, the reaper, the
 * HAL pieces, the link services, the network start hook, the TLS crypto and Wi-Fi services and a
 * thread that starts the backup server. Only after that does the host attach, and the function
 * waits up to 3000 ms for both crypto channels before touching the Wi-Fi record. A failed ASSERT
 * returns from power_up early, leaving later steps unrun.
 */
#include "crypto_board.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "crypto_backup.h"
#include "network.h"
#include "primitive_test_support.h"
#include "sl_mbedtls.h"
#include "tls_crypto_server.h"
#include "vexa_hal_crypto_storage.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_random.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial_control.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "vexa_storage.h"
#include "wifi.h"

namespace crypto_board {

namespace {

void ignore_status(const void*, void*) {}

int32_t run_backup_hook(void*) {
    crypto_backup_server_init();
    return 0;
}

}  // namespace

void Board::power_up(const std::vector<uint8_t>& key_store) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    intercom_test::boot_board();
    vexa_storage::Images images = vexa_storage::Storage::erased();
    // An empty key_store keeps the erased network-processor flash.
    if (!key_store.empty()) images.nwp_flash = key_store;
    vexa_storage::Storage::restore(images);
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_log_set_level(VexaLogLevelTrace);
        core_test::start_reaper();
        vexa_hal_serial_control_init();
        vexa_hal_interrupt_init();
        vexa_hal_resources_init();
        vexa_hal_random_init();
        sl_mbedtls_init();
        intercom_test::start_link_services(ignore_status, nullptr);
        network_on_system_start();
        intercom_test::start_service("TlsCryptoServer", 1024, tls_crypto_server_init);
        intercom_test::start_service("WifiSrv", 4096, wifi_srv);
        vexa_thread_start(vexa_thread_alloc_ex("Hook thread", 1024, run_backup_hook, nullptr));
    }));
    host.attach(vexa_sim::now_ms());
    ASSERT_TRUE(run_until(
        [this] {
            return host.link.peer_ready(vexa_host::ChannelId::TlsCrypto) &&
                   host.link.peer_ready(vexa_host::ChannelId::CryptoBackup);
        },
        3000));
    // The network processor is up (or its start has failed) once the record exists.
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_record_open(RECORD_WIFI);
        vexa_record_close(RECORD_WIFI);
    }));
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    // Each byte is seed plus 13 per index, wrapping mod 256; seed 3 gives 3, 16, 29, and at index
    // 20 it gives 263 mod 256 = 7.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
    return out;
}

size_t log_count(const std::string& text) {
    const std::string log = core_test::LogCapture::instance().text();
    size_t count = 0;
    // The next search starts one past the last hit, so overlapping hits count: "aa" in "aaa"
    // counts 2.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

bool key_store_free() {
    VexaHalCryptoStatus status = 0xFF;
    const bool ran = vexa_sim::run_task(
        [&] {
            VexaHalCryptoScopedKey key(VexaHalCryptoPartitionMain);
            status = vexa_hal_crypto_storage_read(key.get(), VexaHalCryptoKeyTypeEcdsaPriv256, 0x10);
        },
        1000);
    // A task that did not finish within the 1000 ms limit counts as not free, whatever status
    // holds.
    return ran && status == VexaHalCryptoStatusOk;
}

size_t Board::flash_reads() {
    return vexa_nwp::calls_of("sl_si91x_command_to_read_common_flash").size();
}

}  // namespace crypto_board
