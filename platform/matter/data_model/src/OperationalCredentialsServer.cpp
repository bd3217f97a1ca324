#include "matter/data_model/OperationalCredentialsServer.h"

#include <string.h>

#include "ids.h"
#include "matter/CHIPCryptoPAL.h"
#include "matter/Logging.h"
#include "matter/PlatformManager.h"
#include "matter/credentials/CHIPCert.h"
#include "matter/data_model/AccessControlCluster.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/data_model/BasicInformationServer.h"
#include "matter/data_model/ClusterServer.h"
#include "matter/data_model/DecodeFields.h"
#include "matter/im/StatusCode.h"
#include "matter/transport/ExchangeMgr.h"
#include "matter/transport/SessionManager.h"

namespace chip {
namespace app {
namespace Clusters {
namespace OperationalCredentials {

namespace {

using Protocols::InteractionModel::Status;
using TLV::ContextTag;

constexpr EndpointId kRootEndpoint = 0;
// The list members' fabric index.
constexpr uint8_t kFabricIndexTag = 0xFE;
constexpr uint8_t kCertificateTypeDac = 1;
constexpr uint8_t kCertificateTypePai = 2;
constexpr size_t kMaxCertificationDeclarationLength = 600;

// Off the Matter thread's stack, which the interaction model and the signing share: the elements and,
// after them, room for the attestation challenge they are signed with; a certificate or declaration.
uint8_t sElements[OperationalCredentialsServer::kMaxElementsLength + Crypto::kAES_CCM128_Key_Length];
uint8_t sCertificate[kMaxCertificationDeclarationLength > Credentials::kMaxDERCertLength
                         ? kMaxCertificationDeclarationLength
                         : Credentials::kMaxDERCertLength];

NodeOperationalCertStatusEnum NocStatusFor(CHIP_ERROR err) {
    if (err == CHIP_ERROR_INVALID_PUBLIC_KEY) return NodeOperationalCertStatusEnum::kInvalidPublicKey;
    if (err == CHIP_ERROR_FABRIC_EXISTS) return NodeOperationalCertStatusEnum::kFabricConflict;
    if (err == CHIP_ERROR_NO_MEMORY) return NodeOperationalCertStatusEnum::kTableFull;
    if (err == CHIP_ERROR_WRONG_NODE_ID) return NodeOperationalCertStatusEnum::kInvalidNodeOpId;
    return NodeOperationalCertStatusEnum::kInvalidNOC;
}

void Refuse(CommandHandlerInterface::HandlerContext& context, Status status, const char* why = nullptr) {
    context.mCommandHandler.AddStatus(context.mRequestPath, status, why);
}

// The session the request came on, when it is a secure one.
SecureSession* RequestSession(CommandHandler& handler) {
    Messaging::ExchangeContext* exchange = handler.GetExchangeContext();
    Session* session = exchange != nullptr ? exchange->GetSession() : nullptr;
    if (session == nullptr || !session->IsSecure()) return nullptr;
    return static_cast<SecureSession*>(session);
}

// The structure's members, each given to field by tag; false when the request is malformed.
bool Decode(CommandHandlerInterface::HandlerContext& context, uint32_t required,
            FunctionRef<CHIP_ERROR(uint8_t tag, TLV::TLVReader& member)> field) {
    if (DataModel::DecodeFields(context.mPayload, required, field).IsSuccess()) return true;
    Refuse(context, Status::InvalidCommand);
    return false;
}

}  // namespace

OperationalCredentialsServer::OperationalCredentialsServer()
    : AttributeAccessInterface(kRootEndpoint, Id), CommandHandlerInterface(kRootEndpoint, Id) {}

CHIP_ERROR OperationalCredentialsServer::Init(FabricTable& fabrics, FailSafeContext& failSafe,
                                              SessionManager& sessions, Access::AccessControl& access) {
    VerifyOrReturnError(mFabrics == nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(RegisterClusterServer(*this, *this));
    const CHIP_ERROR err = fabrics.AddFabricDelegate(this);
    if (!err.IsSuccess()) {
        UnregisterClusterServer(*this, *this);
        return err;
    }
    mFabrics = &fabrics;
    mFailSafe = &failSafe;
    mSessions = &sessions;
    mAccess = &access;
    return CHIP_NO_ERROR;
}

void OperationalCredentialsServer::Shutdown() {
    if (mFabrics == nullptr) return;
    mFabrics->RemoveFabricDelegate(this);
    UnregisterClusterServer(*this, *this);
    mFabrics = nullptr;
    mFailSafe = nullptr;
    mSessions = nullptr;
    mAccess = nullptr;
    mFabricToRemove = kUndefinedFabricIndex;
}

CHIP_ERROR OperationalCredentialsServer::Read(const ConcreteAttributePath& path,
                                              AttributeValueEncoder& encoder) {
    switch (path.mAttributeId) {
        case Attributes::NOCs::Id:
            return ReadNOCs(encoder);
        case Attributes::Fabrics::Id:
            return ReadFabrics(encoder);
        case Attributes::SupportedFabrics::Id:
            return encoder.Encode(uint8_t(FabricTable::kMaxFabrics));
        case Attributes::CommissionedFabrics::Id:
            return encoder.Encode(mFabrics->FabricCount());
        case Attributes::TrustedRootCertificates::Id:
            return ReadTrustedRoots(encoder);
        case Attributes::CurrentFabricIndex::Id:
            return encoder.Encode(encoder.AccessingFabricIndex());
        default:
            return CHIP_NO_ERROR;
    }
}

CHIP_ERROR OperationalCredentialsServer::ReadNOCs(AttributeValueEncoder& encoder) {
    return encoder.EncodeList([&](const AttributeValueEncoder::ListEncodeHelper& list) -> CHIP_ERROR {
        for (const FabricInfo& fabric : *mFabrics) {
            const FabricIndex index = fabric.GetFabricIndex();
            const bool accessing = index == encoder.AccessingFabricIndex();
            if (encoder.IsFabricFiltered() && !accessing) continue;
            ReturnErrorOnFailure(list.EncodeStruct([&](TLV::TLVWriter& writer) -> CHIP_ERROR {
                // Another fabric's certificates are its own: only its index shows.
                if (accessing) {
                    uint8_t buffer[Credentials::kMaxCHIPCertLength];
                    MutableByteSpan noc(buffer);
                    ReturnErrorOnFailure(mFabrics->FetchNOCCert(index, noc));
                    ReturnErrorOnFailure(writer.Put(ContextTag(1), ByteSpan(noc)));
                    MutableByteSpan icac(buffer);
                    ReturnErrorOnFailure(mFabrics->FetchICACert(index, icac));
                    ReturnErrorOnFailure(icac.empty() ? writer.PutNull(ContextTag(2))
                                                      : writer.Put(ContextTag(2), ByteSpan(icac)));
                }
                return writer.Put(ContextTag(kFabricIndexTag), index);
            }));
        }
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR OperationalCredentialsServer::ReadFabrics(AttributeValueEncoder& encoder) {
    return encoder.EncodeList([&](const AttributeValueEncoder::ListEncodeHelper& list) -> CHIP_ERROR {
        for (const FabricInfo& fabric : *mFabrics) {
            if (encoder.IsFabricFiltered() && fabric.GetFabricIndex() != encoder.AccessingFabricIndex())
                continue;
            ReturnErrorOnFailure(list.EncodeStruct([&](TLV::TLVWriter& writer) -> CHIP_ERROR {
                const Crypto::P256PublicKey& root = fabric.GetRootPubkey();
                ReturnErrorOnFailure(writer.Put(ContextTag(1), ByteSpan(root.ConstBytes(), root.Length())));
                ReturnErrorOnFailure(writer.Put(ContextTag(2), fabric.GetVendorId()));
                ReturnErrorOnFailure(writer.Put(ContextTag(3), fabric.GetFabricId()));
                ReturnErrorOnFailure(writer.Put(ContextTag(4), fabric.GetNodeId()));
                ReturnErrorOnFailure(writer.Put(ContextTag(5), fabric.GetFabricLabel()));
                return writer.Put(ContextTag(kFabricIndexTag), fabric.GetFabricIndex());
            }));
        }
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR OperationalCredentialsServer::ReadTrustedRoots(AttributeValueEncoder& encoder) {
    return encoder.EncodeList([&](const AttributeValueEncoder::ListEncodeHelper& list) -> CHIP_ERROR {
        for (const FabricInfo& fabric : *mFabrics) {
            uint8_t buffer[Credentials::kMaxCHIPCertLength];
            MutableByteSpan rcac(buffer);
            ReturnErrorOnFailure(mFabrics->FetchRootCert(fabric.GetFabricIndex(), rcac));
            ReturnErrorOnFailure(list.Encode(ByteSpan(rcac)));
        }
        return CHIP_NO_ERROR;
    });
}

void OperationalCredentialsServer::InvokeCommand(HandlerContext& context) {
    switch (context.mRequestPath.mCommandId) {
        case Commands::AttestationRequest::Id:
            HandleAttestationRequest(context);
            break;
        case Commands::CertificateChainRequest::Id:
            HandleCertificateChainRequest(context);
            break;
        case Commands::CSRRequest::Id:
            HandleCSRRequest(context);
            break;
        case Commands::AddTrustedRootCertificate::Id:
            HandleAddTrustedRootCertificate(context);
            break;
        case Commands::AddNOC::Id:
            HandleAddNOC(context);
            break;
        case Commands::UpdateNOC::Id:
            HandleUpdateNOC(context);
            break;
        case Commands::UpdateFabricLabel::Id:
            HandleUpdateFabricLabel(context);
            break;
        case Commands::RemoveFabric::Id:
            HandleRemoveFabric(context);
            break;
        default:
            // The generated dispatch answers it UnsupportedCommand.
            return;
    }
    context.SetCommandHandled();
}

void OperationalCredentialsServer::HandleAttestationRequest(HandlerContext& context) {
    ByteSpan nonce;
    if (!Decode(context, 0x1, [&](uint8_t tag, TLV::TLVReader& member) -> CHIP_ERROR {
            return tag == 0 ? member.Get(nonce) : CHIP_ERROR_NOT_FOUND;
        }))
        return;
    if (nonce.size() != kNonceLength) return Refuse(context, Status::InvalidCommand, "attestation nonce");

    Credentials::DeviceAttestationCredentialsProvider* provider =
        Credentials::GetDeviceAttestationCredentialsProvider();
    if (provider == nullptr) return Refuse(context, Status::Failure, "no attestation credentials");
    MutableByteSpan cd(sCertificate, kMaxCertificationDeclarationLength);
    uint8_t firmwareBuffer[64];
    MutableByteSpan firmware(firmwareBuffer);
    CHIP_ERROR err = provider->GetCertificationDeclaration(cd);
    if (err.IsSuccess()) err = provider->GetFirmwareInformation(firmware);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Attestation elements not built: 0x%lx", err.Format());
        return Refuse(context, Status::Failure);
    }

    TLV::TLVWriter writer;
    writer.Init(sElements, kMaxElementsLength);
    TLV::TLVType outer;
    err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if (err.IsSuccess()) err = writer.Put(ContextTag(1), ByteSpan(cd));
    if (err.IsSuccess()) err = writer.Put(ContextTag(2), nonce);
    // No clock the controller could trust: the timestamp stays 0.
    if (err.IsSuccess()) err = writer.Put(ContextTag(3), uint32_t(0));
    if (err.IsSuccess() && !firmware.empty()) err = writer.Put(ContextTag(4), ByteSpan(firmware));
    if (err.IsSuccess()) err = writer.EndContainer(outer);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Attestation elements do not fit: 0x%lx", err.Format());
        return Refuse(context, Status::Failure);
    }
    RespondSigned(context, Commands::AttestationResponse::Id, ByteSpan(sElements, writer.GetLengthWritten()));
}

void OperationalCredentialsServer::HandleCertificateChainRequest(HandlerContext& context) {
    uint8_t type = 0;
    if (!Decode(context, 0x1, [&](uint8_t tag, TLV::TLVReader& member) -> CHIP_ERROR {
            return tag == 0 ? member.Get(type) : CHIP_ERROR_NOT_FOUND;
        }))
        return;
    if (type != kCertificateTypeDac && type != kCertificateTypePai)
        return Refuse(context, Status::InvalidCommand, "certificate type");
    Credentials::DeviceAttestationCredentialsProvider* provider =
        Credentials::GetDeviceAttestationCredentialsProvider();
    if (provider == nullptr) return Refuse(context, Status::Failure, "no attestation credentials");
    MutableByteSpan certificate(sCertificate, Credentials::kMaxDERCertLength);
    const CHIP_ERROR err = type == kCertificateTypeDac
                               ? provider->GetDeviceAttestationCert(certificate)
                               : provider->GetProductAttestationIntermediateCert(certificate);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Attestation certificate %u not read: 0x%lx", unsigned(type), err.Format());
        return Refuse(context, Status::Failure);
    }
    context.mCommandHandler.AddResponse(
        context.mRequestPath, Commands::CertificateChainResponse::Id,
        [&](TLV::TLVWriter& writer) { return writer.Put(ContextTag(0), ByteSpan(certificate)); });
}

void OperationalCredentialsServer::HandleCSRRequest(HandlerContext& context) {
    ByteSpan nonce;
    bool forUpdateNoc = false;
    if (!Decode(context, 0x1, [&](uint8_t tag, TLV::TLVReader& member) -> CHIP_ERROR {
            if (tag == 0) return member.Get(nonce);
            if (tag == 1) return member.Get(forUpdateNoc);
            return CHIP_ERROR_NOT_FOUND;
        }))
        return;
    if (nonce.size() != kNonceLength) return Refuse(context, Status::InvalidCommand, "CSR nonce");
    const FabricIndex accessing = context.mCommandHandler.GetAccessingFabricIndex();
    if (!mFailSafe->IsFailSafeArmed(accessing)) return Refuse(context, Status::FailsafeRequired);
    // An update is of the fabric the request comes from; a PASE session has none yet.
    if (forUpdateNoc && accessing == kUndefinedFabricIndex) return Refuse(context, Status::InvalidCommand);
    if (mFailSafe->NocCommandHasBeenInvoked()) return Refuse(context, Status::ConstraintError);

    uint8_t csrBuffer[Crypto::kMIN_CSR_Buffer_Size];
    MutableByteSpan csr(csrBuffer);
    CHIP_ERROR err =
        mFabrics->AllocatePendingOperationalKey(forUpdateNoc ? accessing : kUndefinedFabricIndex, csr);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Operational key not made: 0x%lx", err.Format());
        return Refuse(context, Status::Failure);
    }
    mFailSafe->SetCsrRequestForUpdateNoc(forUpdateNoc);

    TLV::TLVWriter writer;
    writer.Init(sElements, kMaxElementsLength);
    TLV::TLVType outer;
    err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if (err.IsSuccess()) err = writer.Put(ContextTag(1), ByteSpan(csr));
    if (err.IsSuccess()) err = writer.Put(ContextTag(2), nonce);
    if (err.IsSuccess()) err = writer.EndContainer(outer);
    if (!err.IsSuccess()) return Refuse(context, Status::Failure);
    RespondSigned(context, Commands::CSRResponse::Id, ByteSpan(sElements, writer.GetLengthWritten()));
}

void OperationalCredentialsServer::RespondSigned(HandlerContext& context, CommandId response,
                                                 ByteSpan elements) {
    SecureSession* session = RequestSession(context.mCommandHandler);
    Credentials::DeviceAttestationCredentialsProvider* provider =
        Credentials::GetDeviceAttestationCredentialsProvider();
    if (session == nullptr || provider == nullptr) return Refuse(context, Status::Failure);
    // The signature binds the elements to this session: elements || attestation challenge.
    const ByteSpan challenge = session->GetAttestationChallenge();
    memcpy(sElements + elements.size(), challenge.data(), challenge.size());
    uint8_t signatureBuffer[Crypto::kP256_ECDSA_Signature_Length_Raw];
    MutableByteSpan signature(signatureBuffer);
    const CHIP_ERROR err = provider->SignWithDeviceAttestationKey(
        ByteSpan(sElements, elements.size() + challenge.size()), signature);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Elements not signed: 0x%lx", err.Format());
        return Refuse(context, Status::Failure);
    }
    context.mCommandHandler.AddResponse(context.mRequestPath, response,
                                        [&](TLV::TLVWriter& writer) -> CHIP_ERROR {
                                            ReturnErrorOnFailure(writer.Put(ContextTag(0), elements));
                                            return writer.Put(ContextTag(1), ByteSpan(signature));
                                        });
}

void OperationalCredentialsServer::HandleAddTrustedRootCertificate(HandlerContext& context) {
    ByteSpan rcac;
    if (!Decode(context, 0x1, [&](uint8_t tag, TLV::TLVReader& member) -> CHIP_ERROR {
            return tag == 0 ? member.Get(rcac) : CHIP_ERROR_NOT_FOUND;
        }))
        return;
    if (!mFailSafe->IsFailSafeArmed(context.mCommandHandler.GetAccessingFabricIndex()))
        return Refuse(context, Status::FailsafeRequired);
    // One root per fail-safe, and none once the NOC is in.
    if (mFailSafe->AddTrustedRootCertHasBeenInvoked() || mFailSafe->NocCommandHasBeenInvoked())
        return Refuse(context, Status::ConstraintError);
    const CHIP_ERROR err = mFabrics->AddNewPendingTrustedRootCert(rcac);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Trusted root refused: 0x%lx", err.Format());
        return Refuse(context, Status::InvalidCommand, "root certificate");
    }
    mFailSafe->SetAddTrustedRootCertInvoked();
    context.mCommandHandler.AddStatus(context.mRequestPath, Status::Success);
}

void OperationalCredentialsServer::HandleAddNOC(HandlerContext& context) {
    ByteSpan noc, icac, ipk;
    NodeId caseAdminSubject = kUndefinedNodeId;
    VendorId adminVendorId = 0;
    if (!Decode(context, 0x1D, [&](uint8_t tag, TLV::TLVReader& member) -> CHIP_ERROR {
            switch (tag) {
                case 0:
                    return member.Get(noc);
                case 1:
                    return member.Get(icac);
                case 2:
                    return member.Get(ipk);
                case 3:
                    return member.Get(caseAdminSubject);
                case 4:
                    return member.Get(adminVendorId);
                default:
                    return CHIP_ERROR_NOT_FOUND;
            }
        }))
        return;
    if (ipk.size() != FabricTable::kIpkLength) return Refuse(context, Status::InvalidCommand, "IPK");
    const FabricIndex accessing = context.mCommandHandler.GetAccessingFabricIndex();
    if (!mFailSafe->IsFailSafeArmed(accessing)) return Refuse(context, Status::FailsafeRequired);
    if (mFailSafe->NocCommandHasBeenInvoked()) return Refuse(context, Status::ConstraintError);
    if (!mFailSafe->AddTrustedRootCertHasBeenInvoked())
        return RespondNoc(context, NodeOperationalCertStatusEnum::kInvalidNOC);
    if (!mFabrics->HasPendingOperationalKey() || mFailSafe->IsCsrRequestForUpdateNoc())
        return RespondNoc(context, NodeOperationalCertStatusEnum::kMissingCsr);
    if (mFabrics->FabricCount() >= FabricTable::kMaxFabrics)
        return RespondNoc(context, NodeOperationalCertStatusEnum::kTableFull);
    if (!Access::IsOperationalNodeId(caseAdminSubject) && !Access::IsValidCATSubject(caseAdminSubject))
        return RespondNoc(context, NodeOperationalCertStatusEnum::kInvalidAdminSubject);

    FabricIndex newIndex = kUndefinedFabricIndex;
    CHIP_ERROR err =
        mFabrics->AddNewPendingFabricWithOperationalKeystore(noc, icac, adminVendorId, ipk, &newIndex);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "NOC refused: 0x%lx", err.Format());
        return RespondNoc(context, NocStatusFor(err));
    }
    err = mAccess->CreateAdminEntry(newIndex, caseAdminSubject);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Administrator entry not made: 0x%lx", err.Format());
        mFabrics->RevertPendingFabricData();
        return RespondNoc(context, NodeOperationalCertStatusEnum::kInvalidAdminSubject);
    }
    Access::Entry admin;
    if (mAccess->ReadEntry(newIndex, 0, admin).IsSuccess())
        AccessControl::LogEntryChanged(context.mCommandHandler.GetSubjectDescriptor(), newIndex,
                                       AccessControl::ChangeTypeEnum::kAdded, admin);
    mFailSafe->SetAddNocCommandInvoked(newIndex);
    // The rest of the commissioning on this session acts on the new fabric.
    SecureSession* session = RequestSession(context.mCommandHandler);
    if (session != nullptr && session->GetSecureSessionType() == SecureSession::Type::kPASE)
        session->SetFabricIndex(newIndex);
    ChipLogProgress(Zcl, "Fabric %u added under the fail-safe", unsigned(newIndex));
    RespondNoc(context, NodeOperationalCertStatusEnum::kOk, newIndex);
    ReportFabricsChanged();
}

void OperationalCredentialsServer::HandleUpdateNOC(HandlerContext& context) {
    ByteSpan noc, icac;
    if (!Decode(context, 0x1, [&](uint8_t tag, TLV::TLVReader& member) -> CHIP_ERROR {
            if (tag == 0) return member.Get(noc);
            if (tag == 1) return member.Get(icac);
            return CHIP_ERROR_NOT_FOUND;
        }))
        return;
    const FabricIndex accessing = context.mCommandHandler.GetAccessingFabricIndex();
    if (!mFailSafe->IsFailSafeArmed(accessing)) return Refuse(context, Status::FailsafeRequired);
    if (mFailSafe->NocCommandHasBeenInvoked() || mFailSafe->AddTrustedRootCertHasBeenInvoked())
        return Refuse(context, Status::ConstraintError);
    if (!mFabrics->HasPendingOperationalKey() || !mFailSafe->IsCsrRequestForUpdateNoc())
        return RespondNoc(context, NodeOperationalCertStatusEnum::kMissingCsr);
    const CHIP_ERROR err = mFabrics->UpdatePendingFabricWithOperationalKeystore(accessing, noc, icac);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "NOC update refused: 0x%lx", err.Format());
        return RespondNoc(context, NocStatusFor(err));
    }
    mFailSafe->SetUpdateNocCommandInvoked();
    RespondNoc(context, NodeOperationalCertStatusEnum::kOk, accessing);
}

void OperationalCredentialsServer::HandleUpdateFabricLabel(HandlerContext& context) {
    CharSpan label;
    if (!Decode(context, 0x1, [&](uint8_t tag, TLV::TLVReader& member) -> CHIP_ERROR {
            return tag == 0 ? member.Get(label) : CHIP_ERROR_NOT_FOUND;
        }))
        return;
    if (label.size() > FabricInfo::kFabricLabelMaxLength) return Refuse(context, Status::ConstraintError);
    const FabricIndex accessing = context.mCommandHandler.GetAccessingFabricIndex();
    for (const FabricInfo& fabric : *mFabrics) {
        const CharSpan other = fabric.GetFabricLabel();
        if (fabric.GetFabricIndex() != accessing && !label.empty() && other.size() == label.size() &&
            memcmp(other.data(), label.data(), label.size()) == 0)
            return RespondNoc(context, NodeOperationalCertStatusEnum::kLabelConflict);
    }
    const CHIP_ERROR err = mFabrics->SetFabricLabel(accessing, label);
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Label of fabric %u not set: 0x%lx", unsigned(accessing), err.Format());
        return Refuse(context, Status::Failure);
    }
    RespondNoc(context, NodeOperationalCertStatusEnum::kOk, accessing);
}

void OperationalCredentialsServer::HandleRemoveFabric(HandlerContext& context) {
    FabricIndex index = kUndefinedFabricIndex;
    if (!Decode(context, 0x1, [&](uint8_t tag, TLV::TLVReader& member) -> CHIP_ERROR {
            return tag == 0 ? member.Get(index) : CHIP_ERROR_NOT_FOUND;
        }))
        return;
    if (mFabrics->FindFabricWithIndex(index) == nullptr)
        return RespondNoc(context, NodeOperationalCertStatusEnum::kInvalidFabricIndex);
    RespondNoc(context, NodeOperationalCertStatusEnum::kOk, index);
    if (index != context.mCommandHandler.GetAccessingFabricIndex()) return RemoveFabric(index);
    // The session the response goes on is the fabric's: it goes once the response has left.
    mFabricToRemove = index;
    const CHIP_ERROR err =
        DeviceLayer::PlatformMgr().ScheduleWork(OnRemoveAccessingFabric, reinterpret_cast<intptr_t>(this));
    if (!err.IsSuccess()) {
        ChipLogError(Zcl, "Removal of fabric %u not scheduled: 0x%lx", unsigned(index), err.Format());
        mFabricToRemove = kUndefinedFabricIndex;
        RemoveFabric(index);
    }
}

void OperationalCredentialsServer::OnRemoveAccessingFabric(intptr_t self) {
    auto& server = *reinterpret_cast<OperationalCredentialsServer*>(self);
    const FabricIndex index = server.mFabricToRemove;
    server.mFabricToRemove = kUndefinedFabricIndex;
    if (index != kUndefinedFabricIndex && server.mFabrics != nullptr) server.RemoveFabric(index);
}

void OperationalCredentialsServer::RemoveFabric(FabricIndex fabricIndex) {
    // Recorded before the fabric goes, for the administrators of the others.
    BasicInformation::LogLeaveEvent(fabricIndex);
    const CHIP_ERROR err = mFabrics->Delete(fabricIndex);
    if (!err.IsSuccess())
        ChipLogError(Zcl, "Fabric %u not removed: 0x%lx", unsigned(fabricIndex), err.Format());
    mSessions->ExpireAllSessionsForFabric(fabricIndex);
    ChipLogProgress(Zcl, "Fabric %u removed", unsigned(fabricIndex));
}

void OperationalCredentialsServer::RespondNoc(HandlerContext& context, NodeOperationalCertStatusEnum status,
                                              FabricIndex fabricIndex) {
    context.mCommandHandler.AddResponse(context.mRequestPath, Commands::NOCResponse::Id,
                                        [&](TLV::TLVWriter& writer) -> CHIP_ERROR {
                                            ReturnErrorOnFailure(writer.Put(ContextTag(0), uint8_t(status)));
                                            if (fabricIndex == kUndefinedFabricIndex) return CHIP_NO_ERROR;
                                            return writer.Put(ContextTag(1), fabricIndex);
                                        });
}

void OperationalCredentialsServer::ReportFabricsChanged() {
    for (AttributeId attribute :
         {Attributes::NOCs::Id, Attributes::Fabrics::Id, Attributes::CommissionedFabrics::Id,
          Attributes::TrustedRootCertificates::Id})
        MatterReportingAttributeChangeCallback(kRootEndpoint, Id, attribute);
}

}  // namespace OperationalCredentials
}  // namespace Clusters
}  // namespace app
}  // namespace chip
