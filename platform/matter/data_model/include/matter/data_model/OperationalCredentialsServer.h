#pragma once

// The operational-credentials cluster of the root endpoint: device attestation (the DAC and PAI, the
// attestation elements signed with the DAC's key over the session's attestation challenge), the CSR of
// a new operational key, the trusted root, AddNOC and UpdateNOC under the fail-safe, the fabric's label
// and the removal of a fabric, with the attributes that list the fabrics, their NOCs and roots. A PASE
// session joins the fabric its AddNOC added. Stack lock held.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/DeviceAttestationCredentialsProvider.h"
#include "matter/data_model/AccessControl.h"
#include "matter/data_model/AttributeAccessInterface.h"
#include "matter/data_model/CommandHandlerInterface.h"
#include "matter/data_model/FabricTable.h"
#include "matter/data_model/FailSafeContext.h"

namespace chip {

class SessionManager;

namespace app {
namespace Clusters {
namespace OperationalCredentials {

enum class NodeOperationalCertStatusEnum : uint8_t {
    kOk = 0,
    kInvalidPublicKey = 1,
    kInvalidNodeOpId = 2,
    kInvalidNOC = 3,
    kMissingCsr = 4,
    kTableFull = 5,
    kInvalidAdminSubject = 6,
    kFabricConflict = 9,
    kLabelConflict = 10,
    kInvalidFabricIndex = 11,
};

class OperationalCredentialsServer : public AttributeAccessInterface,
                                     public CommandHandlerInterface,
                                     public FabricTable::Delegate {
public:
    // The longest attestation or NOCSR elements a response carries.
    static constexpr size_t kMaxElementsLength = 900;
    static constexpr size_t kNonceLength = 32;

    OperationalCredentialsServer();

    // Registers the cluster on endpoint 0 and follows the fabric table; the attestation credentials are
    // the installed provider's. The references must outlive the server or its Shutdown. INCORRECT_STATE when
    // a server of the cluster is registered already.
    CHIP_ERROR Init(FabricTable& fabrics, FailSafeContext& failSafe, SessionManager& sessions,
                    Access::AccessControl& access);
    void Shutdown();

    CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;
    void InvokeCommand(HandlerContext& context) override;

    void OnFabricRemoved(const FabricTable&, FabricIndex) override { ReportFabricsChanged(); }
    void OnFabricCommitted(const FabricTable&, FabricIndex) override { ReportFabricsChanged(); }
    void OnFabricUpdated(const FabricTable&, FabricIndex) override { ReportFabricsChanged(); }

private:
    static void OnRemoveAccessingFabric(intptr_t self);

    void HandleAttestationRequest(HandlerContext& context);
    void HandleCertificateChainRequest(HandlerContext& context);
    void HandleCSRRequest(HandlerContext& context);
    void HandleAddTrustedRootCertificate(HandlerContext& context);
    void HandleAddNOC(HandlerContext& context);
    void HandleUpdateNOC(HandlerContext& context);
    void HandleUpdateFabricLabel(HandlerContext& context);
    void HandleRemoveFabric(HandlerContext& context);

    // elements and the signature of elements || the session's attestation challenge by the DAC's key,
    // as the response's two members.
    void RespondSigned(HandlerContext& context, CommandId response, ByteSpan elements);
    void RespondNoc(HandlerContext& context, NodeOperationalCertStatusEnum status,
                    FabricIndex fabricIndex = kUndefinedFabricIndex);
    void RemoveFabric(FabricIndex fabricIndex);
    void ReportFabricsChanged();

    CHIP_ERROR ReadNOCs(AttributeValueEncoder& encoder);
    CHIP_ERROR ReadFabrics(AttributeValueEncoder& encoder);
    CHIP_ERROR ReadTrustedRoots(AttributeValueEncoder& encoder);

    FabricTable* mFabrics = nullptr;
    FailSafeContext* mFailSafe = nullptr;
    SessionManager* mSessions = nullptr;
    Access::AccessControl* mAccess = nullptr;
    // The accessing fabric a RemoveFabric removes once its response is on its way.
    FabricIndex mFabricToRemove = kUndefinedFabricIndex;
};

}  // namespace OperationalCredentials
}  // namespace Clusters
}  // namespace app
}  // namespace chip
