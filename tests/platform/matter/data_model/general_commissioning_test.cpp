// The general-commissioning cluster and the fail-safe through the interaction model, with a controller
// of our own over PASE and CASE sessions: arming and re-arming only by the fabric that holds the
// fail-safe, its expiry in virtual time (the cumulative limit too) rolling a half commissioning back,
// CommissioningComplete only over CASE on the new fabric, SetRegulatoryConfig within the location
// capability, and the cluster's attributes.
#include <gtest/gtest.h>

#include "commissioning_test_support.h"
#include "fabric_test_support.h"
#include "matter/PlatformManager.h"

namespace {

using namespace commissioning_test;
using chip::TLV::ContextTag;
using chip::TLV::TLVWriter;
namespace GC = chip::app::Clusters::GeneralCommissioning;
using GC::CommissioningErrorEnum;

struct PostedEvent {
    uint16_t type;
    FabricIndex fabricIndex;
    bool addNoc;
    uint64_t nodeId;
};
std::vector<PostedEvent> sEvents;

void RecordEvent(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t) {
    VexaSimHostScope host;
    if (event->Type == chip::DeviceLayer::DeviceEventType::kFailSafeTimerExpired)
        sEvents.push_back({event->Type, event->FailSafeTimerExpired.fabricIndex,
                           event->FailSafeTimerExpired.addNocCommandHasBeenInvoked, 0});
    if (event->Type == chip::DeviceLayer::DeviceEventType::kCommissioningComplete)
        sEvents.push_back({event->Type, FabricIndex(event->CommissioningComplete.fabricIndex), false,
                           event->CommissioningComplete.nodeId});
}

const Bytes kIpk(16, 0x4A);
constexpr NodeId kControllerNode = CommissioningTest::kAdminSubject;

class GeneralCommissioning : public CommissioningTest {
protected:
    void SetUp() override {
        CommissioningTest::SetUp();
        sEvents.clear();
        locked(
            [] { ASSERT_EQ(chip::DeviceLayer::PlatformMgr().AddEventHandler(RecordEvent), CHIP_NO_ERROR); });
    }

    CommissioningErrorEnum error_code(const im_test::InvokeResult& result) {
        auto fields = response(result);
        return CommissioningErrorEnum(im_test::as_uint(fields[0]));
    }
    uint64_t breadcrumb() { return im_test::as_uint(read(GC::Id, GC::Attributes::Breadcrumb::Id).value); }

    im_test::InvokeResult commissioning_complete(SecureSession* session) {
        return invoke(
            GC::Id, GC::Commands::CommissioningComplete::Id, [](TLVWriter&) { return CHIP_NO_ERROR; },
            session);
    }
    im_test::InvokeResult set_regulatory(uint8_t config, const char* country = "CH") {
        return invoke(GC::Id, GC::Commands::SetRegulatoryConfig::Id, [=](TLVWriter& w) -> CHIP_ERROR {
            ReturnErrorOnFailure(w.Put(ContextTag(0), config));
            ReturnErrorOnFailure(w.PutString(ContextTag(1), country));
            return w.Put(ContextTag(2), uint64_t(7));
        });
    }

    // What AddNOC leaves under the fail-safe, made straight on the fabric table: a pending fabric, the
    // PASE session on it and the fail-safe belonging to it.
    FabricIndex half_commission() {
        controllerRoot.Init(0xFAB);
        FabricIndex index = 0;
        locked([&] {
            uint8_t buffer[chip::Crypto::kMIN_CSR_Buffer_Size];
            chip::MutableByteSpan csr(buffer);
            ASSERT_EQ(fabrics.AllocatePendingOperationalKey(chip::kUndefinedFabricIndex, csr), CHIP_NO_ERROR);
            Bytes noc;
            {
                VexaSimHostScope host;
                noc = controllerRoot.Noc(0xDE1, fabric_test::CsrKey(Bytes(csr.begin(), csr.end())));
            }
            ASSERT_EQ(fabrics.AddNewPendingTrustedRootCert(
                          chip::ByteSpan(controllerRoot.rcac.data(), controllerRoot.rcac.size())),
                      CHIP_NO_ERROR);
            ASSERT_EQ(fabrics.AddNewPendingFabricWithOperationalKeystore(
                          chip::ByteSpan(noc.data(), noc.size()), chip::ByteSpan(), 0xFFF1,
                          chip::ByteSpan(kIpk.data(), kIpk.size()), &index),
                      CHIP_NO_ERROR);
            ASSERT_EQ(access.CreateAdminEntry(index, kControllerNode), CHIP_NO_ERROR);
            failSafe.SetAddNocCommandInvoked(index);
            devicePase->SetFabricIndex(index);
        });
        return index;
    }

    fabric_test::Controller controllerRoot;
};

TEST_F(GeneralCommissioning, ArmFailSafeKeepsTheBreadcrumbAndOnlyItsFabricReArms) {
    EXPECT_EQ(error_code(arm_fail_safe(60, 42)), CommissioningErrorEnum::kOk);
    EXPECT_TRUE(failSafe.IsFailSafeArmed(chip::kUndefinedFabricIndex));
    EXPECT_EQ(breadcrumb(), 42u);

    // An administrator of another fabric cannot take over the fail-safe, nor touch the breadcrumb.
    SecureSession* other = open_session(SecureSession::Type::kCASE, 0x2000, 3, kControllerNode);
    EXPECT_EQ(error_code(arm_fail_safe(60, 9, other)), CommissioningErrorEnum::kBusyWithOtherAdmin);
    EXPECT_EQ(breadcrumb(), 42u);

    // Re-arming by the holder pushes the expiry out.
    vexa_sim::run_for(50000);
    EXPECT_EQ(error_code(arm_fail_safe(60, 43)), CommissioningErrorEnum::kOk);
    vexa_sim::run_for(50000);
    EXPECT_TRUE(failSafe.IsFailSafeArmed());
    EXPECT_EQ(breadcrumb(), 43u);

    // A malformed request is refused as a whole.
    const auto bad = invoke(GC::Id, GC::Commands::ArmFailSafe::Id,
                            [](TLVWriter& w) { return w.Put(ContextTag(0), uint16_t(60)); });
    EXPECT_EQ(bad.status, uint8_t(Status::InvalidCommand));
}

TEST_F(GeneralCommissioning, ExpiryInVirtualTimeRollsTheHalfCommissioningBack) {
    ASSERT_EQ(error_code(arm_fail_safe(60, 5)), CommissioningErrorEnum::kOk);
    const FabricIndex index = half_commission();
    ASSERT_NE(index, chip::kUndefinedFabricIndex);
    const uint16_t paseId = devicePase->GetLocalSessionId();

    vexa_sim::run_for(58000);
    EXPECT_TRUE(failSafe.IsFailSafeArmed(index));
    EXPECT_TRUE(sEvents.empty());

    vexa_sim::run_for(3000);
    EXPECT_FALSE(failSafe.IsFailSafeArmed());
    ASSERT_EQ(sEvents.size(), 1u);
    EXPECT_EQ(sEvents[0].type, chip::DeviceLayer::DeviceEventType::kFailSafeTimerExpired);
    EXPECT_EQ(sEvents[0].fabricIndex, index);
    EXPECT_TRUE(sEvents[0].addNoc);
    locked([&] {
        EXPECT_EQ(fabrics.FindFabricWithIndex(index), nullptr);
        EXPECT_FALSE(fabrics.HasPendingRootCert());
        EXPECT_FALSE(fabrics.HasPendingOperationalKey());
        // The session that joined the new fabric goes with it.
        EXPECT_EQ(device.sessions.FindSecureSessionByLocalId(paseId), nullptr);
    });
    EXPECT_TRUE(entries(index).empty());
    // Nothing of it was stored.
    for (const auto& [key, value] : device.storage.values) EXPECT_NE(key.rfind("f/", 0), 0u) << key;

    // The breadcrumb went back to 0 (read over a fresh session: the old one is gone).
    pase = open_session(SecureSession::Type::kPASE, 0x3000, chip::kUndefinedFabricIndex, 0, &devicePase);
    EXPECT_EQ(breadcrumb(), 0u);
}

TEST_F(GeneralCommissioning, ZeroExpiryAndTheCumulativeLimitExpireTheFailSafe) {
    // Not armed: nothing to expire.
    EXPECT_EQ(error_code(arm_fail_safe(0)), CommissioningErrorEnum::kOk);
    EXPECT_FALSE(failSafe.IsFailSafeArmed());
    EXPECT_TRUE(sEvents.empty());

    ASSERT_EQ(error_code(arm_fail_safe(60)), CommissioningErrorEnum::kOk);
    EXPECT_EQ(error_code(arm_fail_safe(0)), CommissioningErrorEnum::kOk);
    EXPECT_FALSE(failSafe.IsFailSafeArmed());
    ASSERT_EQ(sEvents.size(), 1u);

    // Re-arming for long again and again still ends at the 900 s limit from the first arming.
    sEvents.clear();
    ASSERT_EQ(error_code(arm_fail_safe(600)), CommissioningErrorEnum::kOk);
    vexa_sim::run_for(500000);
    ASSERT_EQ(error_code(arm_fail_safe(600)), CommissioningErrorEnum::kOk);
    vexa_sim::run_for(398000);
    EXPECT_TRUE(failSafe.IsFailSafeArmed());
    vexa_sim::run_for(3000);
    EXPECT_FALSE(failSafe.IsFailSafeArmed());
    EXPECT_EQ(sEvents.size(), 1u);
}

TEST_F(GeneralCommissioning, CommissioningCompleteOnlyOverCaseOnTheNewFabric) {
    EXPECT_EQ(error_code(commissioning_complete(pase)), CommissioningErrorEnum::kNoFailSafe);

    ASSERT_EQ(error_code(arm_fail_safe(60, 11)), CommissioningErrorEnum::kOk);
    const FabricIndex index = half_commission();
    EXPECT_EQ(error_code(commissioning_complete(pase)), CommissioningErrorEnum::kInvalidAuthentication);
    SecureSession* stranger =
        open_session(SecureSession::Type::kCASE, 0x2000, FabricIndex(index + 1), kControllerNode);
    EXPECT_EQ(error_code(commissioning_complete(stranger)), CommissioningErrorEnum::kInvalidAuthentication);
    EXPECT_TRUE(failSafe.IsFailSafeArmed(index));
    EXPECT_TRUE(sEvents.empty());

    SecureSession* operational = open_session(SecureSession::Type::kCASE, 0x2100, index, kControllerNode);
    EXPECT_EQ(error_code(commissioning_complete(operational)), CommissioningErrorEnum::kOk);
    EXPECT_FALSE(failSafe.IsFailSafeArmed());
    ASSERT_EQ(sEvents.size(), 1u);
    EXPECT_EQ(sEvents[0].type, chip::DeviceLayer::DeviceEventType::kCommissioningComplete);
    EXPECT_EQ(sEvents[0].fabricIndex, index);
    EXPECT_EQ(sEvents[0].nodeId, kControllerNode);
    EXPECT_EQ(breadcrumb(), 0u);
    locked([&] { EXPECT_FALSE(fabrics.HasPendingFabricUpdate()); });

    // Committed: the fabric outlives the fail-safe's time and a reload of the table.
    vexa_sim::run_for(61000);
    locked([&] {
        fabrics.Shutdown();
        ASSERT_EQ(fabrics.Init(&device.storage), CHIP_NO_ERROR);
        EXPECT_NE(fabrics.FindFabricWithIndex(index), nullptr);
    });
    EXPECT_EQ(entries(index), (std::vector<std::vector<NodeId>>{{kControllerNode}}));
}

TEST_F(GeneralCommissioning, SetRegulatoryConfigStaysWithinTheLocationCapability) {
    locked([&] {
        general.Shutdown();
        ASSERT_EQ(general.Init(failSafe, fabrics, store, GC::RegulatoryLocationTypeEnum::kIndoor),
                  CHIP_NO_ERROR);
    });
    EXPECT_EQ(im_test::as_uint(read(GC::Id, GC::Attributes::LocationCapability::Id).value), 0u);
    EXPECT_EQ(im_test::as_uint(read(GC::Id, GC::Attributes::RegulatoryConfig::Id).value), 0u);

    EXPECT_EQ(error_code(set_regulatory(1)), CommissioningErrorEnum::kValueOutsideRange);
    EXPECT_EQ(error_code(set_regulatory(2)), CommissioningErrorEnum::kValueOutsideRange);
    EXPECT_FALSE(configuration.location.has_value());
    EXPECT_EQ(set_regulatory(3).status, uint8_t(Status::ConstraintError));
    EXPECT_EQ(set_regulatory(0, "CHE").status, uint8_t(Status::ConstraintError));

    EXPECT_EQ(error_code(set_regulatory(0, "CH")), CommissioningErrorEnum::kOk);
    EXPECT_EQ(configuration.location, 0u);
    EXPECT_EQ(configuration.countryCode, "CH");
    EXPECT_EQ(breadcrumb(), 7u);

    configuration.storesFail = true;
    EXPECT_EQ(set_regulatory(0, "DE").status, uint8_t(Status::Failure));
    configuration.storesFail = false;
}

TEST_F(GeneralCommissioning, AttributesTellTheCommissioningLimits) {
    const auto info = members(read(GC::Id, GC::Attributes::BasicCommissioningInfo::Id).value);
    EXPECT_EQ(im_test::as_uint(info.at(0)), 60u);
    EXPECT_EQ(im_test::as_uint(info.at(1)), 900u);
    EXPECT_TRUE(im_test::as_bool(read(GC::Id, GC::Attributes::SupportsConcurrentConnection::Id).value));
    EXPECT_EQ(im_test::as_uint(read(GC::Id, GC::Attributes::LocationCapability::Id).value), 2u);
    // An unset regulatory location reads as what the device can do.
    EXPECT_EQ(im_test::as_uint(read(GC::Id, GC::Attributes::RegulatoryConfig::Id).value), 2u);
}

}  // namespace
