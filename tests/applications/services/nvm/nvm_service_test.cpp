// The NVM service on the core: the start hook's wait for "wifi" and its stop when the store cannot be
// opened, the calls' results as one table, and two threads writing at once.
#include <gtest/gtest.h>

#include <cstring>

#include "core/check.h"
#include "core/record.h"
#include "core_test_support.h"
#include "death_test.h"
#include "nvm.h"
#include "nvm3.h"
#include "nvm3_sim.h"
#include "nvm_service_start.h"
#include "nwp_test_support.h"
#include "vexa_nwp.h"
#include "vexa_sim.h"

namespace {

using core_test::LogCapture;

bool logged(const char* text) {
    return LogCapture::instance().text().find(text) != std::string::npos;
}

// Starts the NWP and stands in for the Wi-Fi service's record, then runs the start hook; returns the
// instance the hook published.
Nvm* start_service() {
    nwp_test::init();
    nvm_test::start_hook();
    vexa_sim::run_for(10);
    EXPECT_FALSE(logged("Init OK")) << "the store opened before \"wifi\" existed";
    static Nvm* nvm;
    EXPECT_TRUE(vexa_sim::run_task([] {
        vexa_record_create("wifi", nullptr);
        nvm = static_cast<Nvm*>(vexa_record_open("nvm"));
    }));
    EXPECT_TRUE(vexa_sim::run_until([] { return logged("[I][Nvm] \x1b[0mInit OK"); }, 100));
    return nvm;
}

class NvmService : public ::testing::Test {
protected:
    void SetUp() override {
        nwp_test::boot();
        nvm = start_service();
        ASSERT_NE(nvm, nullptr);
    }
    Nvm* nvm = nullptr;
};

Nvm* service;
constexpr uint32_t kBond = 0x10001;
constexpr uint32_t kCounter = 0x10002;

struct ServiceCase {
    const char* name;
    bool (*call)();
    bool expected;
};

size_t size_seen;
uint8_t bytes[4100];

const ServiceCase kServiceCases[] = {
    {"ExistsOnAMissingKeyLeavesSizeUntouched",
     [] { return nvm_exists(service, 0x10003, &size_seen) || size_seen != 99; }, false},
    {"ExistsWithoutASizePointer", [] { return nvm_exists(service, kBond, nullptr); }, true},
    {"ExistsReportsTheBondsSize", [] { return nvm_exists(service, kBond, &size_seen) && size_seen == 116; },
     true},
    {"ExistsOnACounterIgnoresTheKind",
     [] { return nvm_exists(service, kCounter, &size_seen) && size_seen == 4; }, true},
    {"ReadOfACounterAsData", [] { return nvm_read(service, kCounter, bytes, 4); }, false},
    {"ReadCounterOfData",
     [] {
         uint32_t value = 0;
         return nvm_read_counter(service, kBond, &value);
     },
     false},
    {"ReadOfMoreThanTheObject", [] { return nvm_read(service, kBond, bytes, 117); }, false},
    {"PartialReadOfTheBondsTail",
     [] { return nvm_read_partial(service, kBond, bytes, 100, 16) && bytes[0] == 100; }, true},
    {"WriteOfAnOversizedObject", [] { return nvm_write(service, 0x10003, bytes, 4093); }, false},
    {"WriteOfTheLargestObject", [] { return nvm_write(service, 0x10003, bytes, 4092); }, true},
    {"WriteToAKeyOutOfRange", [] { return nvm_write(service, 0x100000, bytes, 1); }, false},
    {"IncrementStoresTheNewValue",
     [] {
         uint32_t value = 0;
         return nvm_increment_counter(service, kCounter, &value) && value == 8;
     },
     true},
    {"IncrementOfAMissingCounter",
     [] {
         uint32_t value = 0;
         return nvm_increment_counter(service, 0x10003, &value);
     },
     false},
    {"DeleteOfAMissingKey", [] { return nvm_delete(service, 0x10003); }, false},
    {"EraseAllRemovesEveryUsersObjects",
     [] {
         return nvm_erase_all(service) && !nvm_exists(service, kBond, nullptr) &&
                !nvm_exists(service, kCounter, nullptr) && !nvm_exists(service, 0x87321, nullptr);
     },
     true},
};

class NvmServiceTable : public NvmService, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(NvmServiceTable, Result) {
    service = nvm;
    static bool result;
    ASSERT_TRUE(vexa_sim::run_task([] {
        for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<uint8_t>(i);
        vexa_check(nvm_write(service, kBond, bytes, 116));
        vexa_check(nvm_write_counter(service, kCounter, 7));
        vexa_check(nvm_write_counter(service, 0x87321, 3));
        size_seen = 99;
        result = GetParam().call();
    }));
    EXPECT_EQ(result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Nvm, NvmServiceTable, ::testing::ValuesIn(kServiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NvmService, TwoThreadsWritingAtOnceBothLand) {
    service = nvm;
    static int written[2];
    for (int t = 0; t < 2; ++t) {
        vexa_sim::spawn(t == 0 ? "WriterA" : "WriterB", [t] {
            uint8_t value[300];
            for (int round = 0; round < 40; ++round) {
                std::memset(value, t * 100 + round, sizeof(value));
                if (nvm_write(service, 0x10100 + t, value, sizeof(value))) ++written[t];
            }
        });
    }
    ASSERT_TRUE(vexa_sim::run_until([] { return written[0] + written[1] == 80; }, 60000));
    static uint8_t a[300];
    static uint8_t b[300];
    ASSERT_TRUE(vexa_sim::run_task([] {
        vexa_check(nvm_read(service, 0x10100, a, sizeof(a)));
        vexa_check(nvm_read(service, 0x10101, b, sizeof(b)));
    }));
    EXPECT_EQ(a[299], 39);
    EXPECT_EQ(b[0], 139);
    EXPECT_GT(nvm3_sim::stats().compactions, 1u);  // the writers met in the erase waits too
}

TEST(NvmStartHook, StopsTheSystemWhenTheStoreCannotOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool nwp_up : {false, true}) {
        EXPECT_EXIT(
            {
                nwp_test::boot();
                LogCapture::instance().echo(true);
                if (nwp_up) {
                    nwp_test::init();
                    nvm3_sim::fail_next(nvm3_sim::Call::InitDefault, ECODE_NVM3_ERR_READ_FAILED);
                }
                vexa_sim::run_task([] {
                    vexa_record_create("wifi", nullptr);
                    nvm_on_system_start();
                });
            },
            vexa_test::halted(), "vexa_check failed");
    }
}

TEST_F(NvmService, ANullInstanceIsACrash) {
    LogCapture::instance().echo(true);
    EXPECT_EXIT(vexa_sim::run_task([] { nvm_delete(nullptr, 1); }), vexa_test::halted(), "vexa_check failed");
}

}  // namespace
