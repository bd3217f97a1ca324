// The device layer's installed managers.
#include "matter/CodeUtils.h"
#include "matter/CommissionableDataProvider.h"
#include "matter/ConfigurationManager.h"
#include "matter/DeviceAttestationCredentialsProvider.h"
#include "matter/DeviceInfoProvider.h"
#include "matter/DeviceInstanceInfoProvider.h"
#include "matter/DiagnosticDataProvider.h"
#include "matter/UDPEndPointManager.h"

namespace chip {
namespace DeviceLayer {
namespace {

ConfigurationManager* sConfigurationManager = nullptr;
Inet::UDPEndPointManager sUDPEndPointManager;
// Answers nothing until the platform installs its own.
DiagnosticDataProvider sDefaultDiagnosticDataProvider;
DiagnosticDataProvider* sDiagnosticDataProvider = &sDefaultDiagnosticDataProvider;
CommissionableDataProvider* sCommissionableDataProvider = nullptr;
DeviceInstanceInfoProvider* sDeviceInstanceInfoProvider = nullptr;
DeviceInfoProvider* sDeviceInfoProvider = nullptr;

}  // namespace

ConfigurationManager& ConfigurationMgr() {
    VerifyOrDie(sConfigurationManager != nullptr);
    return *sConfigurationManager;
}

void SetConfigurationMgr(ConfigurationManager* configurationManager) {
    sConfigurationManager = configurationManager;
}

DiagnosticDataProvider& GetDiagnosticDataProvider() {
    return *sDiagnosticDataProvider;
}

void SetDiagnosticDataProvider(DiagnosticDataProvider* provider) {
    sDiagnosticDataProvider = provider != nullptr ? provider : &sDefaultDiagnosticDataProvider;
}

CommissionableDataProvider* GetCommissionableDataProvider() {
    return sCommissionableDataProvider;
}

void SetCommissionableDataProvider(CommissionableDataProvider* provider) {
    sCommissionableDataProvider = provider;
}

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() {
    return sDeviceInstanceInfoProvider;
}

void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider) {
    sDeviceInstanceInfoProvider = provider;
}

DeviceInfoProvider* GetDeviceInfoProvider() {
    return sDeviceInfoProvider;
}

void SetDeviceInfoProvider(DeviceInfoProvider* provider) {
    sDeviceInfoProvider = provider;
}

Inet::UDPEndPointManager* UDPEndPointManager() {
    return &sUDPEndPointManager;
}

}  // namespace DeviceLayer

namespace Credentials {
namespace {
DeviceAttestationCredentialsProvider* sDeviceAttestationCredentialsProvider = nullptr;
}  // namespace

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() {
    return sDeviceAttestationCredentialsProvider;
}

void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider) {
    sDeviceAttestationCredentialsProvider = provider;
}

}  // namespace Credentials

namespace Inet {

CHIP_ERROR UDPEndPointManager::Init(System::Layer& systemLayer) {
    VerifyOrReturnError(mSystemLayer == nullptr, CHIP_ERROR_INCORRECT_STATE);
    mSystemLayer = &systemLayer;
    return CHIP_NO_ERROR;
}

void UDPEndPointManager::Shutdown() {
    mSystemLayer = nullptr;
}

}  // namespace Inet
}  // namespace chip
