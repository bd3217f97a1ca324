#include "cluster-objects.h"

#include "matter/CodeUtils.h"

namespace chip {
namespace app {

namespace Clusters {

namespace {

template <class T>
CHIP_ERROR DecodeOptional(TLV::TLVReader& reader, std::optional<T>& value) {
    T v{};
    ReturnErrorOnFailure(reader.Get(v));
    value = v;
    return CHIP_NO_ERROR;
}

}  // namespace

// Members by tag; each returns NOT_FOUND for a tag it does not know.
#define VEXA_FIELDS(required, ...)                                                              \
    return DataModel::DecodeFields(reader, required, [&](uint8_t tag, TLV::TLVReader& member) { \
        switch (tag) {                                                                          \
            __VA_ARGS__                                                                         \
            default:                                                                            \
                return CHIP_ERROR_NOT_FOUND;                                                    \
        }                                                                                       \
    })
#define VEXA_FIELD(tag, expression) \
    case tag:                       \
        return expression;

CHIP_ERROR Identify::Commands::Identify::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, member.Get(identifyTime)));
}

CHIP_ERROR Identify::Commands::TriggerEffect::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x3, VEXA_FIELD(0, member.Get(effectIdentifier)) VEXA_FIELD(1, member.Get(effectVariant)));
}

CHIP_ERROR Groups::Commands::AddGroup::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x3, VEXA_FIELD(0, member.Get(groupID)) VEXA_FIELD(1, member.Get(groupName)));
}

CHIP_ERROR Groups::Commands::ViewGroup::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, member.Get(groupID)));
}

CHIP_ERROR Groups::Commands::GetGroupMembership::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(
        0x1, case 0
        : {
            VerifyOrReturnError(member.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
            groupList = member;
            TLV::TLVReader items = member;
            TLV::TLVType outer;
            ReturnErrorOnFailure(items.EnterContainer(outer));
            CHIP_ERROR err;
            while ((err = items.Next()).IsSuccess()) {
                uint16_t groupId = 0;
                ReturnErrorOnFailure(items.Get(groupId));
            }
            return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
        });
}

CHIP_ERROR Groups::Commands::RemoveGroup::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, member.Get(groupID)));
}

CHIP_ERROR OnOff::Commands::OffWithEffect::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x3, VEXA_FIELD(0, member.Get(effectIdentifier)) VEXA_FIELD(1, member.Get(effectVariant)));
}

CHIP_ERROR OnOff::Commands::OnWithTimedOff::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x7, VEXA_FIELD(0, member.Get(onOffControl)) VEXA_FIELD(1, member.Get(onTime))
                         VEXA_FIELD(2, member.Get(offWaitTime)));
}

CHIP_ERROR GeneralDiagnostics::Commands::TestEventTrigger::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x3, VEXA_FIELD(0, member.Get(enableKey)) VEXA_FIELD(1, member.Get(eventTrigger)));
}

CHIP_ERROR AdministratorCommissioning::Commands::OpenCommissioningWindow::DecodableType::Decode(
    TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1F, VEXA_FIELD(0, member.Get(commissioningTimeout)) VEXA_FIELD(
                          1, member.Get(PAKEPasscodeVerifier)) VEXA_FIELD(2, member.Get(discriminator))
                          VEXA_FIELD(3, member.Get(iterations)) VEXA_FIELD(4, member.Get(salt)));
}

CHIP_ERROR OperationalCredentials::Commands::AttestationRequest::DecodableType::Decode(
    TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, member.Get(attestationNonce)));
}

CHIP_ERROR OperationalCredentials::Commands::CertificateChainRequest::DecodableType::Decode(
    TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, member.Get(certificateType)));
}

CHIP_ERROR OperationalCredentials::Commands::CSRRequest::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1,
                VEXA_FIELD(0, member.Get(CSRNonce)) VEXA_FIELD(1, DecodeOptional(member, isForUpdateNOC)));
}

CHIP_ERROR OperationalCredentials::Commands::AddNOC::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1D, VEXA_FIELD(0, member.Get(NOCValue)) VEXA_FIELD(1, DecodeOptional(member, ICACValue))
                          VEXA_FIELD(2, member.Get(IPKValue)) VEXA_FIELD(3, member.Get(caseAdminSubject))
                              VEXA_FIELD(4, member.Get(adminVendorId)));
}

CHIP_ERROR OperationalCredentials::Commands::UpdateNOC::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, member.Get(NOCValue)) VEXA_FIELD(1, DecodeOptional(member, ICACValue)));
}

CHIP_ERROR OperationalCredentials::Commands::UpdateFabricLabel::DecodableType::Decode(
    TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, member.Get(label)));
}

CHIP_ERROR OperationalCredentials::Commands::RemoveFabric::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, member.Get(fabricIndex)));
}

CHIP_ERROR OperationalCredentials::Commands::AddTrustedRootCertificate::DecodableType::Decode(
    TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, member.Get(rootCACertificate)));
}

CHIP_ERROR GroupKeyManagement::Structs::GroupKeySetStruct::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0xFF,
                VEXA_FIELD(0, member.Get(groupKeySetID)) VEXA_FIELD(1, member.Get(groupKeySecurityPolicy))
                    VEXA_FIELD(2, DataModel::DecodeNullable(member, epochKey0))
                        VEXA_FIELD(3, DataModel::DecodeNullable(member, epochStartTime0))
                            VEXA_FIELD(4, DataModel::DecodeNullable(member, epochKey1))
                                VEXA_FIELD(5, DataModel::DecodeNullable(member, epochStartTime1))
                                    VEXA_FIELD(6, DataModel::DecodeNullable(member, epochKey2))
                                        VEXA_FIELD(7, DataModel::DecodeNullable(member, epochStartTime2)));
}

CHIP_ERROR GroupKeyManagement::Commands::KeySetWrite::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, groupKeySet.Decode(member)));
}

CHIP_ERROR GroupKeyManagement::Commands::KeySetRead::DecodableType::Decode(TLV::TLVReader& reader) {
    VEXA_FIELDS(0x1, VEXA_FIELD(0, member.Get(groupKeySetID)));
}

#undef VEXA_FIELD
#undef VEXA_FIELDS

}  // namespace Clusters
}  // namespace app
}  // namespace chip
