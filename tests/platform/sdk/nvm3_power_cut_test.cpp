// Power cuts at every byte an operation programs, and inside every erase it makes: after the reboot the
// store holds the state before the call or after it, nothing else, and takes the next write. Then a long
// random run against a plain map, with random cuts and reboots.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>

#include "nvm3_test_support.h"

namespace {

using nvm3_test::Objects;
using nvm3_test::pattern;
using nvm3_test::read_objects;
using nvm3_test::StoreTest;
using nvm3_test::write;

const std::vector<uint32_t> kKeys{0x10000, 0x10001, 0x10002, 0x87321, 0x87500, 0x875FF, 0x20};

// Writes and reboots once more, and expects the write to hold: a store left by a cut still works.
void expect_store_takes_a_write(const Objects& state) {
    ASSERT_EQ(write(0x20, pattern(33, 0x5A)), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
    Objects expected = state;
    expected[0x20] = nvm3_test::Object{NVM3_OBJECTTYPE_DATA, pattern(33, 0x5A)};
    EXPECT_EQ(read_objects(kKeys), expected);
}

class PowerCutSweep : public StoreTest {
protected:
    struct Sweep {
        size_t program_cuts = 0;
        size_t erase_cuts = 0;
    };

    // Runs op from the prepared store once to learn its programmed bytes and erases, then again for every
    // cut point.
    Sweep sweep(const std::function<Ecode_t()>& op) {
        const std::vector<uint8_t> start = area().snapshot();
        const Objects before = read_objects(kKeys);
        area().reset_counters();
        EXPECT_EQ(op(), ECODE_NVM3_OK);
        const uint64_t total = area().counters().programmed_bytes;
        const uint64_t erases =
            area().counters().erases / 5;  // a bank is five sectors, erased in one command
        EXPECT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
        const Objects after = read_objects(kKeys);
        EXPECT_NE(before, after);

        auto check = [&](const char* kind, uint64_t point, bool must_be_new) {
            SCOPED_TRACE(testing::Message() << kind << " cut at " << point << " of " << total << " bytes");
            EXPECT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
            const Objects state = read_objects(kKeys);
            if (must_be_new) {
                EXPECT_EQ(state, after);
            } else {
                EXPECT_TRUE(state == before || state == after);
            }
            expect_store_takes_a_write(state);
        };
        Sweep counted;
        for (uint64_t n = 0; n <= total && !HasFailure(); ++n) {
            area().load(start);
            EXPECT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
            area().arm_power_cut(n);
            op();
            check("program", n, n == total);
            ++counted.program_cuts;
        }
        for (uint32_t k = 1; k <= erases && !HasFailure(); ++k) {
            area().load(start);
            EXPECT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
            area().arm_power_cut_in_erase(k);
            op();
            check("erase", k, false);
            ++counted.erase_cuts;
        }
        std::printf("cut points tried: %zu programmed bytes, %zu erases\n", counted.program_cuts,
                    counted.erase_cuts);
        return counted;
    }

    void prepare_three() {
        ASSERT_EQ(write(0x10001, pattern(116, 1)), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_writeCounter(nvm3_defaultHandle, 0x87321, 41), ECODE_NVM3_OK);
        ASSERT_EQ(write(0x87500, pattern(510, 2)), ECODE_NVM3_OK);
    }
};

TEST_F(PowerCutSweep, FirstWriteIntoAnEmptyStore) {
    const Sweep s = sweep([] { return write(0x10000, pattern(12, 7)); });
    EXPECT_GT(s.erase_cuts, 0u);
}

TEST_F(PowerCutSweep, Replace) {
    prepare_three();
    sweep([] { return write(0x10001, pattern(116, 9)); });
}

TEST_F(PowerCutSweep, Delete) {
    prepare_three();
    sweep([] { return nvm3_deleteObject(nvm3_defaultHandle, 0x87500); });
}

TEST_F(PowerCutSweep, Increment) {
    prepare_three();
    sweep([] { return nvm3_incrementCounter(nvm3_defaultHandle, 0x87321, nullptr); });
}

TEST_F(PowerCutSweep, WriteThatCompacts) {
    prepare_three();
    // Replaces of the key map until the next one no longer fits in the active bank.
    uint8_t seed = 10;
    while (nvm3_sim::stats().free_bytes >= 12 + 512)
        ASSERT_EQ(write(0x87500, pattern(510, seed++)), ECODE_NVM3_OK);
    const Sweep s = sweep([] { return write(0x875FF, pattern(600, 3)); });
    EXPECT_EQ(s.erase_cuts, 2u);  // the spare before, the old bank after
}

TEST_F(PowerCutSweep, EraseAll) {
    prepare_three();
    const Sweep s = sweep([] { return nvm3_eraseAll(nvm3_defaultHandle); });
    EXPECT_EQ(s.erase_cuts, 2u);
}

// One operation of the random run, applied to the model as it should land.
struct RandomOp {
    enum Kind { WriteData, WriteCounter, Increment, Delete, EraseAll } kind;
    uint32_t key;
    std::vector<uint8_t> bytes;
};

TEST_F(StoreTest, RandomRunAgainstAMapWithCutsAndReboots) {
    std::mt19937 random(20);
    Objects model;
    int cuts = 0;
    int reboots = 0;
    for (int step = 0; step < 20000 && !HasFailure(); ++step) {
        SCOPED_TRACE(step);
        RandomOp op{static_cast<RandomOp::Kind>(random() % 100 < 2 ? 4 : random() % 4),
                    kKeys[random() % kKeys.size()],
                    {}};
        Objects next = model;
        const bool exists = model.count(op.key) != 0;
        Ecode_t expected = ECODE_NVM3_OK;
        switch (op.kind) {
            case RandomOp::WriteData:
                op.bytes = pattern(random() % 1200, static_cast<uint8_t>(step));
                next[op.key] = nvm3_test::Object{NVM3_OBJECTTYPE_DATA, op.bytes};
                break;
            case RandomOp::WriteCounter:
                op.bytes = pattern(4, static_cast<uint8_t>(step));
                next[op.key] = nvm3_test::Object{NVM3_OBJECTTYPE_COUNTER, op.bytes};
                break;
            case RandomOp::Increment:
                if (!exists) {
                    expected = ECODE_NVM3_ERR_KEY_NOT_FOUND;
                } else if (model[op.key].type != NVM3_OBJECTTYPE_COUNTER) {
                    expected = ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
                } else {
                    std::vector<uint8_t>& b = next[op.key].bytes;
                    uint32_t value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
                    ++value;
                    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
                }
                break;
            case RandomOp::Delete:
                if (!exists) expected = ECODE_NVM3_ERR_KEY_NOT_FOUND;
                next.erase(op.key);
                break;
            case RandomOp::EraseAll:
                next.clear();
                break;
        }
        const bool cut = random() % 5 == 0;
        if (cut) {
            area().arm_power_cut(random() % 1400);
            if (random() % 4 == 0) area().arm_power_cut_in_erase(1 + random() % 2);
        }
        Ecode_t result;
        switch (op.kind) {
            case RandomOp::WriteData:
                result = write(op.key, op.bytes);
                break;
            case RandomOp::WriteCounter:
                result = nvm3_writeCounter(nvm3_defaultHandle, op.key,
                                           op.bytes[0] | op.bytes[1] << 8 | op.bytes[2] << 16 |
                                               static_cast<uint32_t>(op.bytes[3]) << 24);
                break;
            case RandomOp::Increment:
                result = nvm3_incrementCounter(nvm3_defaultHandle, op.key, nullptr);
                break;
            case RandomOp::Delete:
                result = nvm3_deleteObject(nvm3_defaultHandle, op.key);
                break;
            default:
                result = nvm3_eraseAll(nvm3_defaultHandle);
                break;
        }
        if (area().power_lost()) {
            ++cuts;
            ASSERT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
            const Objects state = read_objects(kKeys);
            ASSERT_TRUE(state == model || state == next);
            model = state;
            continue;
        }
        if (cut) {
            area().power_on();  // the armed cut never came
        }
        ASSERT_EQ(result, expected);
        if (result == ECODE_NVM3_OK) model = next;
        if (random() % 20 == 0) {
            ++reboots;
            ASSERT_EQ(nvm3_sim::reboot(), ECODE_NVM3_OK);
        }
        ASSERT_EQ(read_objects(kKeys), model);
    }
    std::printf("random run: %d cuts, %d plain reboots, %u compactions\n", cuts, reboots,
                nvm3_sim::stats().compactions);
    EXPECT_GT(cuts, 400);
}

}  // namespace
