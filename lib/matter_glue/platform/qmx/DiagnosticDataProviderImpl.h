#pragma once

// The General Diagnostics cluster's answers: counters from the configuration manager and the IP
// stack's interface list. Every slot runs in the Matter thread.

#include "matter/DiagnosticDataProvider.h"

namespace chip {
namespace DeviceLayer {

class DiagnosticDataProviderImpl final : public DiagnosticDataProvider {
public:
    static DiagnosticDataProviderImpl& GetDefaultInstance();

    // The configuration manager's value; INVALID_INTEGER_VALUE above what the attribute holds.
    CHIP_ERROR GetRebootCount(uint16_t& rebootCount) override;
    // NOT_FOUND: no up time is offered.
    CHIP_ERROR GetUpTime(uint64_t& upTime) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR GetBootReason(BootReasonEnum& bootReason) override;
    // No faults are tracked: empty lists.
    CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>& hardwareFaults) override;
    CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>& radioFaults) override;
    CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>& networkFaults) override;
    // The IP stack's interfaces, read under the TCP/IP core lock; NULL when there is none.
    CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) override;
    void ReleaseNetworkInterfaces(NetworkInterface* netifp) override;
    // False: the heap figures are not offered (UNSUPPORTED_CHIP_FEATURE).
    bool SupportsWatermarks() override;
    CHIP_ERROR GetCurrentHeapFree(uint64_t& currentHeapFree) override;
    CHIP_ERROR GetCurrentHeapUsed(uint64_t& currentHeapUsed) override;
    CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t& currentHeapHighWatermark) override;
    CHIP_ERROR ResetWatermarks() override;
    // An empty list.
    CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) override;
    void ReleaseThreadMetrics(ThreadMetrics* threadMetrics) override;
};

DiagnosticDataProvider& GetDiagnosticDataProviderImpl();

}  // namespace DeviceLayer
}  // namespace chip
