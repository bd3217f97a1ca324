// The key-store backup server over the host link on the booted board: events through the host library's
// CryptoBackup codec (written apart from the firmware's), the network processor's flash checked byte
// for byte, and a restored store read back by the firmware's key store.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core_test_support.h"
#include "crypto_board.h"
#include "intercom_host_backup.h"
#include "intercom_host_tls.h"
#include "protocol_doc_frames.h"
#include "vexa_hal_crypto_storage.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "vexa_storage.h"

namespace {

using core_test::LogCapture;
using crypto_board::key_store_free;
using crypto_board::log_count;
using crypto_board::pattern;
using vexa_host::BackupCmd;
using vexa_host::BackupEvent;
using vexa_host::kBackupAreaSize;
using vexa_host::kBackupDataSize;
using vexa_host::kBackupPackets;
using vexa_storage::KeyStoreImage;
using vexa_storage::Partition;
using Bytes = std::vector<uint8_t>;

Bytes nwp_flash() {
    return vexa_storage::Storage::snapshot().nwp_flash;
}

// An answer other than a data packet: the command alone, everything else zero.
BackupEvent bare(BackupCmd cmd) {
    BackupEvent event;
    event.cmd = static_cast<uint32_t>(cmd);
    return event;
}

struct Arrived {
    uint64_t time_ms;
    BackupEvent event;
};

class CryptoBackupLink : public ::testing::Test {
protected:
    // The host announces channel CryptoBackup before the boot unless told not to.
    void power_up(const Bytes& key_store = {}, bool announce = true) {
        if (announce) announce_channel();
        board_.power_up(key_store);
    }
    void announce_channel() {
        board_.host.link.open_channel(vexa_host::ChannelId::CryptoBackup,
                                      [this](std::span<const uint8_t> payload) {
                                          ASSERT_EQ(payload.size(), vexa_host::kBackupEventSize);
                                          const auto event = vexa_host::decode_backup_event(payload);
                                          ASSERT_TRUE(event.has_value());
                                          arrived_.push_back({vexa_sim::now_ms(), *event});
                                      });
    }

    // Workers that have stopped so far ("Stop", not "Stopping thread").
    static size_t workers_stopped() {
        return log_count("[D][CryptoBackupServer] \x1b[0mStop") - log_count("\x1b[0mStopping thread");
    }

    void TearDown() override {
        EXPECT_EQ(log_count("Stop condition reached"), 0u);
        if (HasFailure()) std::fprintf(stderr, "--- device log\n%s\n", LogCapture::instance().text().c_str());
    }

    void send_raw(const Bytes& payload) {
        ASSERT_EQ(board_.host.link.send(vexa_host::ChannelId::CryptoBackup, payload), payload.size());
    }
    void send(const BackupEvent& event) { send_raw(vexa_host::encode_backup_event(event)); }

    // Sends a request and waits for its one answer; a default event (cmd 0) when none came.
    BackupEvent exchange(const BackupEvent& request) {
        return exchange_raw(vexa_host::encode_backup_event(request));
    }
    BackupEvent exchange_raw(const Bytes& payload) {
        const size_t seen = arrived_.size();
        send_raw(payload);
        if (!board_.run_until([&] { return arrived_.size() > seen; }, 2000)) return BackupEvent{};
        board_.run_for(50);
        EXPECT_EQ(arrived_.size(), seen + 1) << "more than one answer";
        return arrived_[seen].event;
    }

    // A whole Read: the Ask and the 40 packets' data, once the stream has ended.
    Bytes read_area() {
        const size_t seen = arrived_.size();
        send(vexa_host::backup_request(BackupCmd::Read));
        EXPECT_TRUE(board_.run_until([&] { return arrived_.size() >= seen + 1 + kBackupPackets; }, 5000));
        board_.run_for(100);
        EXPECT_EQ(arrived_.size(), seen + 1 + kBackupPackets);
        Bytes area;
        if (arrived_.size() <= seen) return area;
        EXPECT_EQ(arrived_[seen].event, bare(BackupCmd::Ask));
        for (size_t i = seen + 1; i < arrived_.size(); ++i)
            area.insert(area.end(), arrived_[i].event.data.begin(), arrived_[i].event.data.end());
        return area;
    }

    crypto_board::Board board_;
    std::vector<Arrived> arrived_;
};

// An erased area reads as the Ask and 40 packets of 0xFF, each a data packet with address 0, the first
// 10 ms after the Ask and each 10 ms after the one before.
TEST_F(CryptoBackupLink, ReadOfAnErasedAreaIsTheAskThenFortyPacketsOfErasedBytes) {
    power_up();
    EXPECT_EQ(read_area(), Bytes(kBackupAreaSize, 0xFF));
    ASSERT_EQ(arrived_.size(), 1 + kBackupPackets);
    for (size_t i = 1; i < arrived_.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        EXPECT_EQ(arrived_[i].event.cmd, static_cast<uint32_t>(BackupCmd::Read));
        EXPECT_EQ(arrived_[i].event.address, 0u);
        EXPECT_EQ(arrived_[i].event.data_size, kBackupDataSize);
        EXPECT_GE(arrived_[i].time_ms - arrived_[i - 1].time_ms, 10u);
    }
    EXPECT_EQ(log_count("Transmitted 40 packets, 20480  bytes"), 1u);
    EXPECT_EQ(workers_stopped(), 1u);
}

// A Write lands where it says and shows in the packet of its offset; the acknowledged commands change
// nothing, and commands the device only sends (or does not know) get Error.
TEST_F(CryptoBackupLink, WriteShowsInItsPacketAndOtherCommandsAnswerAsTheyShould) {
    power_up();
    const Bytes block = pattern(kBackupDataSize, 3);
    EXPECT_EQ(exchange(vexa_host::backup_request(BackupCmd::Write, 0x4E00, block)), bare(BackupCmd::Ask));
    const Bytes area = read_area();
    ASSERT_EQ(area.size(), kBackupAreaSize);
    EXPECT_EQ(Bytes(area.begin() + 0x4E00, area.end()), block);
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 0x4E00), Bytes(0x4E00, 0xFF));

    const Bytes before = nwp_flash();
    EXPECT_EQ(exchange(vexa_host::backup_request(BackupCmd::NwpInit)), bare(BackupCmd::Ask));
    EXPECT_EQ(exchange(vexa_host::backup_request(BackupCmd::NwpDeinit)), bare(BackupCmd::Ask));
    // A request of its head alone, the protocol document's example, is served as the whole event is.
    EXPECT_EQ(exchange_raw(protocol_doc::doc_payload(VEXA_PROTOCOL_DOC,
                                                     "CryptoBackup NwpInit request of its head alone")),
              bare(BackupCmd::Ask));
    for (uint32_t cmd : {5u, 6u, 7u, 0xFFFFFFFFu, 0x100u}) {
        SCOPED_TRACE("cmd " + std::to_string(cmd));
        BackupEvent request = vexa_host::backup_request(BackupCmd::Write, 0, block);
        request.cmd = cmd;
        EXPECT_EQ(exchange(request), bare(BackupCmd::Error));
    }
    EXPECT_EQ(nwp_flash(), before);
    EXPECT_EQ(log_count("Unknown command: "), 5u);
}

// Writes outside the limits are refused with Nack before the flash is touched, and a request without
// its 12-byte head gets Error; nothing of the area changes and nothing past the frame is read.
TEST_F(CryptoBackupLink, MalformedRequestsAreRefusedWithoutTouchingTheFlash) {
    KeyStoreImage image;
    image.add(Partition::Main, 8, 0x10, pattern(32, 1));
    power_up(image.bytes());
    const Bytes before = nwp_flash();
    const auto write = [](uint32_t address, uint32_t data_size, size_t frame_size) {
        BackupEvent event =
            vexa_host::backup_request(BackupCmd::Write, address, Bytes(kBackupDataSize, 0x00));
        event.data_size = data_size;
        Bytes payload = vexa_host::encode_backup_event(event);
        payload.resize(frame_size);
        return payload;
    };
    struct Case {
        const char* name;
        Bytes payload;
        BackupCmd answer;
    };
    const std::vector<Case> cases = {
        {"data_size 0", write(0x4000, 0, 524), BackupCmd::Nack},
        {"data_size 513", write(0x4000, 513, 524), BackupCmd::Nack},
        {"data_size 0xFFFFFFFF", write(0x4000, 0xFFFFFFFF, 524), BackupCmd::Nack},
        {"data_size past the bytes sent", write(0x4000, 101, 112), BackupCmd::Nack},
        {"range past 0x5000", write(0x4F00, 257, 524), BackupCmd::Nack},
        {"address 0x5000", write(0x5000, 1, 524), BackupCmd::Nack},
        {"address wraps with data_size", write(0xFFFFFF00, 0x200, 524), BackupCmd::Nack},
        {"one byte", Bytes{1}, BackupCmd::Error},
        {"eleven bytes", Bytes(11, 0), BackupCmd::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange_raw(c.payload), bare(c.answer));
        EXPECT_EQ(nwp_flash(), before);
    }
    // The largest write that fits, from a frame holding just its bytes, is taken.
    EXPECT_EQ(exchange_raw(write(0x4F00, 256, 12 + 256)), bare(BackupCmd::Ask));
    const Bytes after = nwp_flash();
    EXPECT_EQ(Bytes(after.begin() + 0x4F00, after.end()), Bytes(256, 0x00));
}

// Programming over bytes that were not erased leaves their AND in flash: the read-back sees it and the
// answer is Nack, not Ask.
TEST_F(CryptoBackupLink, WriteOverProgrammedBytesIsNacked) {
    power_up();
    EXPECT_EQ(exchange(vexa_host::backup_request(BackupCmd::Write, 0x100, Bytes(16, 0x0F))),
              bare(BackupCmd::Ask));
    EXPECT_EQ(exchange(vexa_host::backup_request(BackupCmd::Write, 0x100, Bytes(16, 0xF0))),
              bare(BackupCmd::Nack));
    EXPECT_EQ(log_count("does not hold the data written"), 1u);
    // Writing the same bytes again is what the flash holds: Ask.
    EXPECT_EQ(exchange(vexa_host::backup_request(BackupCmd::Write, 0x100, Bytes(16, 0x00))),
              bare(BackupCmd::Ask));
}

// A saved image replayed after a wipe (the wipe, then a Write per block that is not erased) gives the
// key store back its records, every one read with its CRC intact.
TEST_F(CryptoBackupLink, WipeThenReplayOfASavedImageRestoresTheStore) {
    KeyStoreImage image;
    struct Record {
        Partition partition;
        uint32_t type;
        uint32_t id;
        Bytes data;
    };
    const std::vector<Record> records = {
        {Partition::Main, 8, 0x10, pattern(32, 1)}, {Partition::Main, 12, 0x10, pattern(700, 2)},
        {Partition::Main, 13, 1, pattern(996, 3)},  {Partition::Main, 14, 0, pattern(16, 4)},
        {Partition::User, 4, 0x20, pattern(32, 5)}, {Partition::User, 2, 0x21, pattern(400, 6)},
    };
    for (const Record& r : records) image.add(r.partition, r.type, r.id, r.data);
    power_up(image.bytes());

    const Bytes saved = read_area();
    ASSERT_EQ(saved, image.bytes());
    EXPECT_EQ(exchange(vexa_host::backup_request(BackupCmd::UserDataWipe)), bare(BackupCmd::Ask));
    EXPECT_EQ(nwp_flash(), Bytes(kBackupAreaSize, 0xFF));
    EXPECT_EQ(log_count("Wiped NWP flash"), 1u);
    for (size_t offset = 0; offset < kBackupAreaSize; offset += kBackupDataSize) {
        const Bytes block(saved.begin() + offset, saved.begin() + offset + kBackupDataSize);
        if (block == Bytes(kBackupDataSize, 0xFF)) continue;
        ASSERT_EQ(exchange(vexa_host::backup_request(BackupCmd::Write, static_cast<uint32_t>(offset), block)),
                  bare(BackupCmd::Ask))
            << "offset " << offset;
    }
    EXPECT_EQ(nwp_flash(), saved);
    for (const Record& r : records) {
        VexaHalCryptoStatus status = 0xFF;
        Bytes data;
        ASSERT_TRUE(vexa_sim::run_task([&] {
            VexaHalCryptoScopedKey key(r.partition == Partition::Main ? VexaHalCryptoPartitionMain
                                                                      : VexaHalCryptoPartitionUser);
            status = vexa_hal_crypto_storage_read(key.get(), r.type, r.id);
            data.assign(key->data, key->data + key->header.size);
        }));
        EXPECT_EQ(status, VexaHalCryptoStatusOk) << "type " << r.type << " id " << r.id;
        EXPECT_EQ(data, r.data);
    }
}

// A read that fails part-way ends the stream with a Nack after the last good packet; a failed erase
// is a Nack too.
TEST_F(CryptoBackupLink, FlashFailuresEndInANack) {
    power_up();
    send(vexa_host::backup_request(BackupCmd::Read));
    ASSERT_TRUE(board_.run_until([&] { return arrived_.size() == 1 + 5; }, 2000));
    vexa_nwp::fail_next("sl_si91x_command_to_read_common_flash", 1);
    board_.run_for(1000);
    ASSERT_EQ(arrived_.size(), 1 + 5 + 1u);
    EXPECT_EQ(arrived_.back().event, bare(BackupCmd::Nack));
    EXPECT_EQ(log_count("Failed to read from NWP flash: 0x"), 1u);

    vexa_nwp::fail_next("sl_si91x_command_to_write_common_flash", 1);
    EXPECT_EQ(exchange(vexa_host::backup_request(BackupCmd::UserDataWipe)), bare(BackupCmd::Nack));
    EXPECT_EQ(log_count("Failed to wipe NWP flash: 0x"), 1u);
}

// Requests that come while a Read runs, however long it takes (here a key-store user holds the store for
// two seconds part-way through), are answered with Nack once the Read's 40 packets are out: the receive
// thread never waits for the Read, so the link's watchdog never fires, and a refused Write touches
// nothing. The server is idle again afterwards.
TEST_F(CryptoBackupLink, RequestsDuringALongReadAreAnsweredWithNackAfterIt) {
    power_up();
    const Bytes before = nwp_flash();
    send(vexa_host::backup_request(BackupCmd::Read));
    ASSERT_TRUE(board_.run_until([&] { return arrived_.size() >= 1 + 3; }, 2000));
    vexa_sim::spawn("Holder", [] {
        VexaHalCryptoStorageLock lock;
        vexa_delay_ms(2000);
    });
    board_.run_for(10);
    send(vexa_host::backup_request(BackupCmd::NwpInit));
    send(vexa_host::backup_request(BackupCmd::Write, 0x100, Bytes(16, 0x00)));
    ASSERT_TRUE(
        board_.run_until([] { return log_count("[W][CryptoBackupServer] \x1b[0mServer busy") == 2; }, 500));
    ASSERT_TRUE(board_.run_until([&] { return arrived_.size() == 1 + kBackupPackets + 2; }, 8000));
    board_.run_for(200);
    ASSERT_EQ(arrived_.size(), 1 + kBackupPackets + 2);
    EXPECT_GE(arrived_.back().time_ms - arrived_.front().time_ms, 2000u);
    EXPECT_EQ(arrived_[0].event, bare(BackupCmd::Ask));
    for (size_t i = 1; i <= kBackupPackets; ++i)
        EXPECT_EQ(arrived_[i].event.cmd, static_cast<uint32_t>(BackupCmd::Read)) << "packet " << i;
    EXPECT_EQ(arrived_[1 + kBackupPackets].event, bare(BackupCmd::Nack));
    EXPECT_EQ(arrived_[2 + kBackupPackets].event, bare(BackupCmd::Nack));
    EXPECT_EQ(nwp_flash(), before);
    EXPECT_EQ(exchange(vexa_host::backup_request(BackupCmd::NwpInit)), bare(BackupCmd::Ask));
}

// A host sends its next request the moment the last answer of one arrives: the command is over, so each
// is served, none refused as busy.
TEST_F(CryptoBackupLink, ARequestSentAsTheLastAnswerArrivesIsServed) {
    power_up();
    struct Step {
        Bytes request;
        size_t answers;
        BackupCmd last;
    };
    const Step steps[] = {
        {vexa_host::encode_backup_event(vexa_host::backup_request(BackupCmd::NwpInit)), 1, BackupCmd::Ask},
        {Bytes(4, 0x00), 1, BackupCmd::Error},
        {vexa_host::encode_backup_event(vexa_host::backup_request(BackupCmd::Read)), 1 + kBackupPackets,
         BackupCmd::Read},
        {vexa_host::encode_backup_event(vexa_host::backup_request(BackupCmd::Write, 0x200, Bytes(8, 0x00))),
         1, BackupCmd::Ask},
        {vexa_host::encode_backup_event(vexa_host::backup_request(BackupCmd::NwpDeinit)), 1, BackupCmd::Ask},
    };
    for (int round = 0; round < 4; ++round) {
        for (const Step& step : steps) {
            const size_t seen = arrived_.size();
            send_raw(step.request);
            ASSERT_TRUE(board_.run_until([&] { return arrived_.size() >= seen + step.answers; }, 5000));
            EXPECT_EQ(arrived_.back().event.cmd, static_cast<uint32_t>(step.last)) << "round " << round;
        }
    }
    board_.run_for(100);
    EXPECT_EQ(log_count("Server busy"), 0u);
    EXPECT_EQ(log_count("Last worker not freed"), 0u);
}

// The last answer of a command waits for the link (here for the host to announce its channel, up to
// the link's frame timeout): a request that comes meanwhile, longer than the receive thread may wait for
// the worker, is answered with Nack after that answer instead of being dropped, and the server then
// serves the next request.
TEST_F(CryptoBackupLink, ARequestWhileTheLastAnswerWaitsForTheLinkIsAnsweredWithNack) {
    power_up({}, false);
    const Bytes before = nwp_flash();
    send(vexa_host::backup_request(BackupCmd::NwpInit));
    ASSERT_TRUE(board_.run_until([] { return log_count("NWP Init command received") == 1; }, 2000));
    send(vexa_host::backup_request(BackupCmd::Write, 0x100, Bytes(16, 0x00)));
    ASSERT_TRUE(
        board_.run_until([] { return log_count("[W][CryptoBackupServer] \x1b[0mServer busy") == 1; }, 500));
    announce_channel();
    ASSERT_TRUE(board_.run_until([&] { return arrived_.size() == 2; }, 2000));
    board_.run_for(200);
    ASSERT_EQ(arrived_.size(), 2u);
    EXPECT_EQ(arrived_[0].event, bare(BackupCmd::Ask));
    EXPECT_EQ(arrived_[1].event, bare(BackupCmd::Nack));
    EXPECT_EQ(nwp_flash(), before);
    EXPECT_EQ(log_count("Failed to send data"), 0u);
    EXPECT_EQ(exchange(vexa_host::backup_request(BackupCmd::NwpDeinit)), bare(BackupCmd::Ask));
    EXPECT_EQ(workers_stopped(), 2u);
}

// A Read on a channel the host never announced: its answer waits the link's frame timeout, never with
// the key store locked, so a TLS sign meanwhile is answered at once; the Read ends with an Error line,
// and once the host announces the channel its next Read is served whole.
TEST_F(CryptoBackupLink, ReadOnAnUnannouncedChannelNeverHoldsUpATlsSign) {
    KeyStoreImage image;
    image.add(Partition::Main, 8, 0x10, pattern(32, 1));
    std::vector<Bytes> signed_answers;
    board_.host.link.open_channel(vexa_host::ChannelId::TlsCrypto, [&](std::span<const uint8_t> payload) {
        signed_answers.emplace_back(payload.begin(), payload.end());
    });
    power_up(image.bytes(), false);
    send(vexa_host::backup_request(BackupCmd::Read));
    board_.run_for(50);
    vexa_host::TlsMessage sign;
    sign.type = static_cast<uint32_t>(vexa_host::TlsMessageType::SignRequest);
    sign.data = pattern(20, 7);
    const Bytes payload = vexa_host::encode_tls_message(sign);
    ASSERT_EQ(board_.host.link.send(vexa_host::ChannelId::TlsCrypto, payload), payload.size());
    const auto send_failed = [] {
        return log_count("[E][CryptoBackupServer] \x1b[0mFailed to send data") == 1;
    };
    ASSERT_TRUE(board_.run_until([&] { return !signed_answers.empty() || send_failed(); }, 3000));
    ASSERT_EQ(signed_answers.size(), 1u) << "the sign waited for the Read";
    const auto answer = vexa_host::decode_tls_message(signed_answers[0]);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->type, static_cast<uint32_t>(vexa_host::TlsMessageType::SignResponse));

    ASSERT_TRUE(board_.run_until([&] { return send_failed() && workers_stopped() == 1; }, 3000));
    EXPECT_TRUE(arrived_.empty());
    announce_channel();
    EXPECT_EQ(read_area(), image.bytes());
}

// A host that goes away during a Read (its ready line drops for good, so the link fails): the packet the
// link cannot take ends the Read with an Error line instead of halting the device, the worker stops,
// and the key store is free for its other users.
TEST_F(CryptoBackupLink, HostThatLeavesDuringAReadEndsItWithoutHaltingTheDevice) {
    KeyStoreImage image;
    image.add(Partition::Main, 8, 0x10, pattern(32, 1));
    power_up(image.bytes());
    send(vexa_host::backup_request(BackupCmd::Read));
    ASSERT_TRUE(board_.run_until([&] { return arrived_.size() >= 1 + 5; }, 2000));
    board_.host.transport.set_ready(false);
    ASSERT_TRUE(board_.run_until(
        [] {
            return log_count("[E][CryptoBackupServer] \x1b[0mFailed to send data") == 1 &&
                   workers_stopped() == 1;
        },
        5000));
    EXPECT_LT(arrived_.size(), 1 + kBackupPackets);
    EXPECT_TRUE(key_store_free());
    board_.run_for(2000);
    EXPECT_TRUE(key_store_free());
}

}  // namespace
