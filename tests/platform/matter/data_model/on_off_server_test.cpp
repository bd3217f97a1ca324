// The light's OnOff cluster through the generated dispatch: the commands and what they change, the
// post-change hook once per real change, the service's get and set, StartUpOnOff when the store starts,
// and the timed on and guarded off counting down in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "OnOffServer.h"
#include "callback.h"
#include "data_model_test_support.h"
#include "ids.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using Protocols::InteractionModel::Status;

// The OnOff values the post-change hook saw.
std::vector<bool> hookValues;

}  // namespace

void MatterPostAttributeChangeCallback(const ConcreteAttributePath& path, uint8_t, uint16_t, uint8_t* value) {
    if (path.mClusterId != OnOff::Id || path.mAttributeId != OnOff::Attributes::OnOff::Id) return;
    VexaSimHostScope host;
    hookValues.push_back(*value != 0);
}

namespace {

const ConcreteAttributePath kOnOff{1, OnOff::Id, OnOff::Attributes::OnOff::Id};
const ConcreteAttributePath kGlobalSceneControl{1, OnOff::Id, OnOff::Attributes::GlobalSceneControl::Id};
const ConcreteAttributePath kOnTime{1, OnOff::Id, OnOff::Attributes::OnTime::Id};
const ConcreteAttributePath kOffWaitTime{1, OnOff::Id, OnOff::Attributes::OffWaitTime::Id};
const ConcreteAttributePath kStartUpOnOff{1, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id};

class OnOffServerTest : public data_model_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        hookValues.clear();
    }

    void Restart() {
        Locked([&] { store.Shutdown(); });
        StartStore();
    }

    Status Invoke(CommandId command, const std::function<void(TLV::TLVWriter&)>& fields = {}) {
        return Dispatch(ConcreteCommandPath(1, OnOff::Id, command), fields);
    }

    Status TimedOff(uint8_t control, uint16_t onTime, uint16_t offWaitTime) {
        return Invoke(OnOff::Commands::OnWithTimedOff::Id, [&](TLV::TLVWriter& w) {
            w.Put(TLV::ContextTag(0), control);
            w.Put(TLV::ContextTag(1), onTime);
            w.Put(TLV::ContextTag(2), offWaitTime);
        });
    }

    template <class T>
    T Get(const ConcreteAttributePath& path) {
        T value{};
        Locked([&] { EXPECT_EQ(store.Get(path, value), CHIP_NO_ERROR); });
        return value;
    }

    template <class T>
    void Set(const ConcreteAttributePath& path, T value) {
        Locked([&] { ASSERT_EQ(store.Set(path, value), CHIP_NO_ERROR); });
    }
};

TEST_F(OnOffServerTest, CommandsSwitchTheLightAndTheHookSeesEachRealChangeOnce) {
    struct Case {
        bool before;
        CommandId command;
        bool after;
    };
    const Case cases[] = {
        {false, OnOff::Commands::Toggle::Id, true}, {true, OnOff::Commands::Toggle::Id, false},
        {false, OnOff::Commands::On::Id, true},     {true, OnOff::Commands::On::Id, true},
        {true, OnOff::Commands::Off::Id, false},    {false, OnOff::Commands::Off::Id, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command << " from " << c.before);
        Set(kOnOff, c.before);
        hookValues.clear();
        EXPECT_EQ(Invoke(c.command), Status::Success);
        EXPECT_EQ(Get<bool>(kOnOff), c.after);
        EXPECT_EQ(hookValues, c.before == c.after ? std::vector<bool>{} : std::vector<bool>{c.after});
    }
}

TEST_F(OnOffServerTest, TheServiceGetsAndSetsTheLightOfAnEndpoint) {
    bool value = true;
    Locked([&] {
        OnOffServer& server = *OnOffServer::Instance();
        EXPECT_EQ(server.getOnOffValue(1, &value), Status::Success);
        EXPECT_FALSE(value);
        EXPECT_EQ(server.setOnOffValue(1, OnOff::Commands::On::Id, false), Status::Success);
        EXPECT_EQ(server.setOnOffValue(1, OnOff::Commands::On::Id, false), Status::Success);
        EXPECT_EQ(server.getOnOffValue(1, &value), Status::Success);
        EXPECT_TRUE(value);
        // Endpoint 0 has no OnOff: the value is left as it was.
        value = false;
        EXPECT_EQ(server.getOnOffValue(0, &value), Status::UnsupportedCluster);
        EXPECT_FALSE(value);
        EXPECT_EQ(server.setOnOffValue(0, OnOff::Commands::On::Id, false), Status::UnsupportedCluster);
    });
    EXPECT_EQ(hookValues, std::vector<bool>{true});
}

TEST_F(OnOffServerTest, StartUpOnOffIsAppliedWhenTheStoreStarts) {
    struct Case {
        std::optional<uint8_t> startUp;
        bool stored;
        bool started;
    };
    const Case cases[] = {
        {std::nullopt, true, true}, {std::nullopt, false, false},
        {0, true, false},           {1, false, true},
        {2, false, true},           {2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "StartUpOnOff " << int(c.startUp.value_or(0xFF)) << " on " << c.stored);
        Locked([&] {
            ASSERT_EQ(c.startUp ? store.Set(kStartUpOnOff, *c.startUp) : store.SetNull(kStartUpOnOff),
                      CHIP_NO_ERROR);
            ASSERT_EQ(store.Set(kOnOff, c.stored), CHIP_NO_ERROR);
        });
        Restart();
        EXPECT_EQ(Get<bool>(kOnOff), c.started);
    }
    // Toggle again on the next start: the toggled value was saved.
    Restart();
    EXPECT_EQ(Get<bool>(kOnOff), true);
}

TEST_F(OnOffServerTest, AFreshDeviceStartsOff) {
    Set(kOnOff, true);
    // The default StartUpOnOff 0, kept as the store's default.
    Restart();
    EXPECT_EQ(Get<uint8_t>(kStartUpOnOff), 0);
    EXPECT_EQ(Get<bool>(kOnOff), false);
}

TEST_F(OnOffServerTest, OffWithEffectTakesTheGlobalSceneAndOnlyItsRecallUndoesIt) {
    Set(kOnOff, true);
    EXPECT_EQ(Invoke(OnOff::Commands::OffWithEffect::Id,
                     [](TLV::TLVWriter& w) {
                         w.Put(TLV::ContextTag(0), uint8_t(0));
                         w.Put(TLV::ContextTag(1), uint8_t(0));
                     }),
              Status::Success);
    EXPECT_FALSE(Get<bool>(kOnOff));
    EXPECT_FALSE(Get<bool>(kGlobalSceneControl));

    EXPECT_EQ(Invoke(OnOff::Commands::OnWithRecallGlobalScene::Id), Status::Success);
    EXPECT_TRUE(Get<bool>(kOnOff));
    EXPECT_TRUE(Get<bool>(kGlobalSceneControl));

    // No scene taken since: the recall is dropped and the light stays off.
    EXPECT_EQ(Invoke(OnOff::Commands::Off::Id), Status::Success);
    EXPECT_EQ(Invoke(OnOff::Commands::OnWithRecallGlobalScene::Id), Status::Success);
    EXPECT_FALSE(Get<bool>(kOnOff));
}

// Fields past their range are refused and change nothing: an on-time or off-wait of 0xFFFF, an effect
// past DyingLight.
TEST_F(OnOffServerTest, FieldsOutOfRangeAnswerConstraintErrorAndLeaveTheLight) {
    struct Case {
        const char* name;
        std::function<Status()> invoke;
        Status expected;
    };
    const auto effect = [this](uint8_t identifier) {
        return [this, identifier] {
            return Invoke(OnOff::Commands::OffWithEffect::Id, [identifier](TLV::TLVWriter& w) {
                w.Put(TLV::ContextTag(0), identifier);
                w.Put(TLV::ContextTag(1), uint8_t(0));
            });
        };
    };
    const Case cases[] = {
        {"on time 0xFFFF", [this] { return TimedOff(0, 0xFFFF, 10); }, Status::ConstraintError},
        {"off wait 0xFFFF", [this] { return TimedOff(0, 10, 0xFFFF); }, Status::ConstraintError},
        {"effect 2", effect(2), Status::ConstraintError},
        {"effect 0xFF", effect(0xFF), Status::ConstraintError},
        {"effect 1, dying light", effect(1), Status::Success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(kOnOff, true);
        Set(kOnTime, uint16_t(0));
        Set(kOffWaitTime, uint16_t(0));
        EXPECT_EQ(c.invoke(), c.expected);
        if (c.expected == Status::Success) continue;
        EXPECT_TRUE(Get<bool>(kOnOff));
        EXPECT_EQ(Get<uint16_t>(kOnTime), 0);
        EXPECT_EQ(Get<uint16_t>(kOffWaitTime), 0);
    }
    EXPECT_EQ(TimedOff(0, 0xFFFE, 0xFFFE), Status::Success);
    EXPECT_EQ(Get<uint16_t>(kOnTime), 0xFFFE);
}

TEST_F(OnOffServerTest, ATimedOnEndsOffAndAGuardedOffKeepsTheLightOffUntilItRunsOut) {
    // Accepted only while on: dropped.
    EXPECT_EQ(TimedOff(1, 5, 10), Status::Success);
    EXPECT_FALSE(Get<bool>(kOnOff));

    EXPECT_EQ(TimedOff(0, 5, 10), Status::Success);
    EXPECT_TRUE(Get<bool>(kOnOff));
    EXPECT_EQ(Get<uint16_t>(kOffWaitTime), 10);
    vexa_sim::run_for(250);
    EXPECT_TRUE(Get<bool>(kOnOff));
    EXPECT_LT(Get<uint16_t>(kOnTime), 5);
    vexa_sim::run_for(400);
    // The end of the timed on clears the guard.
    EXPECT_FALSE(Get<bool>(kOnOff));
    EXPECT_EQ(Get<uint16_t>(kOnTime), 0);
    EXPECT_EQ(Get<uint16_t>(kOffWaitTime), 0);
    EXPECT_EQ(hookValues, (std::vector<bool>{true, false}));

    // Off during a timed on leaves the guard running: timed ons keep the light off meanwhile, and can
    // only shorten it.
    EXPECT_EQ(TimedOff(0, 50, 20), Status::Success);
    EXPECT_EQ(Invoke(OnOff::Commands::Off::Id), Status::Success);
    EXPECT_EQ(Get<uint16_t>(kOnTime), 0);
    EXPECT_EQ(TimedOff(0, 50, 30), Status::Success);
    EXPECT_FALSE(Get<bool>(kOnOff));
    EXPECT_EQ(Get<uint16_t>(kOffWaitTime), 20);
    EXPECT_EQ(TimedOff(0, 50, 5), Status::Success);
    EXPECT_FALSE(Get<bool>(kOnOff));
    EXPECT_EQ(Get<uint16_t>(kOffWaitTime), 5);
    vexa_sim::run_for(800);
    EXPECT_EQ(Get<uint16_t>(kOffWaitTime), 0);
    EXPECT_EQ(TimedOff(0, 50, 5), Status::Success);
    EXPECT_TRUE(Get<bool>(kOnOff));
    EXPECT_EQ(Get<uint16_t>(kOnTime), 50);
}

}  // namespace
