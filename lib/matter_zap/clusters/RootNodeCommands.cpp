// The root node's commands that reach the generated dispatch, handed to their cluster servers in the
// data model: General Diagnostics' TestEventTrigger and TimeSnapshot, Administrator Commissioning's
// OpenCommissioningWindow and RevokeCommissioning (answered Failure while that server is not running).

#include "callback.h"
#include "matter/data_model/AdministratorCommissioningServer.h"
#include "matter/data_model/GeneralDiagnosticsServer.h"
#include "matter/im/StatusCode.h"

using chip::app::CommandHandler;
using chip::app::ConcreteCommandPath;
using chip::Protocols::InteractionModel::Status;
namespace AdministratorCommissioning = chip::app::Clusters::AdministratorCommissioning;
namespace GeneralDiagnostics = chip::app::Clusters::GeneralDiagnostics;

bool emberAfGeneralDiagnosticsClusterTestEventTriggerCallback(
    CommandHandler* handler, const ConcreteCommandPath& path,
    const GeneralDiagnostics::Commands::TestEventTrigger::DecodableType& request) {
    GeneralDiagnostics::GeneralDiagnosticsServer::HandleTestEventTrigger(*handler, path, request.enableKey);
    return true;
}

bool emberAfGeneralDiagnosticsClusterTimeSnapshotCallback(
    CommandHandler* handler, const ConcreteCommandPath& path,
    const GeneralDiagnostics::Commands::TimeSnapshot::DecodableType&) {
    GeneralDiagnostics::GeneralDiagnosticsServer::HandleTimeSnapshot(*handler, path);
    return true;
}

bool emberAfAdministratorCommissioningClusterOpenCommissioningWindowCallback(
    CommandHandler* handler, const ConcreteCommandPath& path,
    const AdministratorCommissioning::Commands::OpenCommissioningWindow::DecodableType& request) {
    AdministratorCommissioning::AdministratorCommissioningServer* server =
        AdministratorCommissioning::AdministratorCommissioningServer::Instance();
    if (server == nullptr) {
        handler->AddStatus(path, Status::Failure, "no commissioning window");
        return true;
    }
    AdministratorCommissioning::CommissioningWindowDelegate::EnhancedWindow window;
    window.timeoutSeconds = request.commissioningTimeout;
    window.verifier = request.PAKEPasscodeVerifier;
    window.discriminator = request.discriminator;
    window.iterations = request.iterations;
    window.salt = request.salt;
    window.fabricIndex = handler->GetAccessingFabricIndex();
    server->HandleOpenCommissioningWindow(*handler, path, window);
    return true;
}

bool emberAfAdministratorCommissioningClusterRevokeCommissioningCallback(
    CommandHandler* handler, const ConcreteCommandPath& path,
    const AdministratorCommissioning::Commands::RevokeCommissioning::DecodableType&) {
    AdministratorCommissioning::AdministratorCommissioningServer* server =
        AdministratorCommissioning::AdministratorCommissioningServer::Instance();
    if (server == nullptr) {
        handler->AddStatus(path, Status::Failure, "no commissioning window");
        return true;
    }
    server->HandleRevokeCommissioning(*handler, path);
    return true;
}
