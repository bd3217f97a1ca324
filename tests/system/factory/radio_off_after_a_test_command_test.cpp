// What a radio test command leaves behind on the booted board: the network processor off until the next
// boot, and the services that need it answering their host with failures instead of halting. The board
// of the crypto servers' tests, a console wifi_cli_test wifi_deinit, then the host's requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/record.h"
#include "core/string.h"
#include "core_test_support.h"
#include "crypto_board.h"
#include "events_test_support.h"
#include "intercom_host_tls.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"
#include "vexa_storage.h"
#include "wifi_cli_test.h"

namespace {

using vexa_host::TlsMessage;
using vexa_host::TlsMessageType;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTypePrivateKey = 8;
constexpr uint32_t kSlotId = 0x10;
const Bytes kErrorMessage = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};

class RadioOff : public ::testing::Test {
protected:
    void SetUp() override {
        board_.host.link.open_channel(
            vexa_host::ChannelId::TlsCrypto,
            [this](std::span<const uint8_t> payload) { raw_.emplace_back(payload.begin(), payload.end()); });
        vexa_storage::KeyStoreImage image;
        image.add(vexa_storage::Partition::Main, kTypePrivateKey, kSlotId, Bytes(32, 0x11));
        image.add(vexa_storage::Partition::Main, kTypePrivateKey, kSlotId + 1, Bytes(32, 0x23), 1);
        board_.power_up(image.bytes());
        // The record the boot's NVM store would make; this board has no store.
        ASSERT_TRUE(vexa_sim::run_task([] { vexa_record_create("nvm", nullptr); }));
    }

    // Types `wifi_cli_test <args>` as the console would, in a thread of its own.
    void console(const char* args) {
        ASSERT_TRUE(core_test::run_thread([&] {
            VexaString* text = vexa_string_alloc_set_str(args);
            wifi_cli_test_command(nullptr, text, nullptr);
            vexa_string_free(text);
        }));
    }

    Bytes sign(uint8_t slot) {
        TlsMessage message;
        message.type = static_cast<uint32_t>(TlsMessageType::SignRequest);
        message.key_slot = slot;
        message.data = Bytes(20, 0x5A);
        const Bytes payload = vexa_host::encode_tls_message(message);
        const size_t seen = raw_.size();
        EXPECT_EQ(board_.host.link.send(vexa_host::ChannelId::TlsCrypto, payload), payload.size());
        if (!board_.run_until([&] { return raw_.size() > seen; }, 2000)) return {};
        return raw_.back();
    }

    crypto_board::Board board_;
    std::vector<Bytes> raw_;
};

TEST_F(RadioOff, TlsSigningAnswersWithTheErrorMessageOnceAConsoleDeinitHasStoppedTheRadio) {
    const Bytes before = sign(0);
    ASSERT_FALSE(before.empty());
    EXPECT_NE(before, kErrorMessage) << "the plain key signs while the radio runs";

    console("wifi_deinit");
    ASSERT_FALSE(vexa_nwp::up());
    for (uint8_t slot : {0, 1}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(sign(slot), kErrorMessage);
    }
}

}  // namespace
