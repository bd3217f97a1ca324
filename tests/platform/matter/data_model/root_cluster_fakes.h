#pragma once

// What the root-node cluster tests stand in for: the device's instance data (records copied as they are
// stored, without a terminator), its configuration, its diagnostics with one network interface, and its
// commissioning window; each installed for one test and the previous one put back.

#include <stdint.h>
#include <string.h>

#include <optional>
#include <string>

#include "matter/ConfigurationManager.h"
#include "matter/DeviceInstanceInfoProvider.h"
#include "matter/DiagnosticDataProvider.h"
#include "matter/data_model/AdministratorCommissioningServer.h"
#include "vexa_sim_context.h"

namespace root_cluster_test {

// A string record: absent, or its bytes.
using Record = std::optional<std::string>;

inline CHIP_ERROR CopyRecord(const Record& record, char* buf, size_t bufSize) {
    if (!record) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    if (record->size() > bufSize) return CHIP_ERROR_BUFFER_TOO_SMALL;
    memcpy(buf, record->data(), record->size());
    return CHIP_NO_ERROR;
}

class FakeInstanceInfo final : public chip::DeviceLayer::DeviceInstanceInfoProvider {
public:
    Record vendorName = std::string("Vexa");
    Record productName = std::string("Light");
    Record partNumber = std::string("VX-1");
    Record productUrl;
    Record productLabel = std::string("Desk light");
    // A provisioned record may carry its terminator.
    Record serialNumber = std::string("SN0001\0", 7);
    Record hardwareVersionString = std::string("rev B");
    bool hasDate = true;

    CHIP_ERROR GetVendorName(char* b, size_t s) override { return CopyRecord(vendorName, b, s); }
    CHIP_ERROR GetVendorId(uint16_t& v) override {
        v = 0xFFF1;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetProductName(char* b, size_t s) override { return CopyRecord(productName, b, s); }
    CHIP_ERROR GetProductId(uint16_t& v) override {
        v = 0x8000;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetPartNumber(char* b, size_t s) override { return CopyRecord(partNumber, b, s); }
    CHIP_ERROR GetProductURL(char* b, size_t s) override { return CopyRecord(productUrl, b, s); }
    CHIP_ERROR GetProductLabel(char* b, size_t s) override { return CopyRecord(productLabel, b, s); }
    CHIP_ERROR GetSerialNumber(char* b, size_t s) override { return CopyRecord(serialNumber, b, s); }
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override {
        if (!hasDate) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        year = 2026;
        month = 3;
        day = 9;
        return CHIP_NO_ERROR;
    }
    // As before the host's Initialization while the string is empty.
    CHIP_ERROR GetHardwareVersion(uint16_t& v) override {
        if (!hardwareVersionString) return CHIP_ERROR_INCORRECT_STATE;
        v = 2;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetHardwareVersionString(char* b, size_t s) override {
        if (!hardwareVersionString) return CHIP_ERROR_INCORRECT_STATE;
        return CopyRecord(hardwareVersionString, b, s);
    }
    CHIP_ERROR GetRotatingDeviceIdUniqueId(chip::MutableByteSpan& span) override {
        span.reduce_size(0);
        return CHIP_NO_ERROR;
    }
};

class FakeConfiguration final : public chip::DeviceLayer::ConfigurationManager {
public:
    std::string countryCode;
    int countryStores = 0;

    CHIP_ERROR Init() override { return CHIP_NO_ERROR; }
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t*) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override {
        snprintf(buf, bufSize, "3");
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSoftwareVersion(uint32_t& v) override {
        v = 3;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetRebootCount(uint32_t& v) override {
        v = 1;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreRebootCount(uint32_t) override { return CHIP_NO_ERROR; }
    CHIP_ERROR GetTotalOperationalHours(uint32_t& v) override {
        v = 0;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreTotalOperationalHours(uint32_t) override { return CHIP_NO_ERROR; }
    CHIP_ERROR GetBootReason(uint32_t& v) override {
        v = 0;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override {
        snprintf(buf, bufSize, "0123456789ABCDEF");
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetFailSafeArmed(bool& v) override {
        v = false;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SetFailSafeArmed(bool) override { return CHIP_NO_ERROR; }
    CHIP_ERROR GetRegulatoryLocation(uint8_t& v) override {
        v = 0;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) override {
        if (countryCode.empty()) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
        if (countryCode.size() >= bufSize) return CHIP_ERROR_BUFFER_TOO_SMALL;
        memcpy(buf, countryCode.c_str(), countryCode.size() + 1);
        codeLen = countryCode.size();
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreRegulatoryLocation(uint8_t) override { return CHIP_NO_ERROR; }
    CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) override {
        VexaSimHostScope host;
        ++countryStores;
        countryCode.assign(code, codeLen);
        return CHIP_NO_ERROR;
    }
    void InitiateFactoryReset() override {}
    bool CanFactoryReset() override { return true; }
    CHIP_ERROR ReadPersistedStorageValue(Key, uint32_t&) override {
        return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
    CHIP_ERROR WritePersistedStorageValue(Key, uint32_t) override { return CHIP_NO_ERROR; }
};

// One Wi-Fi interface with a link-local address; or nothing offered at all.
class FakeDiagnostics final : public chip::DeviceLayer::DiagnosticDataProvider {
public:
    bool offered = true;
    int lists = 0;
    int releases = 0;

    CHIP_ERROR GetRebootCount(uint16_t& v) override {
        if (!offered) return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
        v = 7;
        return CHIP_NO_ERROR;
    }
    // Never offered, as on the device.
    CHIP_ERROR GetUpTime(uint64_t&) override { return CHIP_ERROR_NOT_FOUND; }
    CHIP_ERROR GetNetworkInterfaces(chip::DeviceLayer::NetworkInterface** out) override {
        if (!offered) return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
        ++lists;
        auto* netif = new chip::DeviceLayer::NetworkInterface();
        strcpy(netif->Name, "WL0");
        netif->name = chip::CharSpan(netif->Name, 3);
        netif->isOperational = true;
        const uint8_t mac[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
        memcpy(netif->MacAddress, mac, sizeof(mac));
        netif->hardwareAddress = chip::ByteSpan(netif->MacAddress, sizeof(mac));
        const uint8_t address[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B};
        memcpy(netif->Ipv6AddressesBuffer[0], address, 16);
        netif->Ipv6AddressSpans[0] = chip::ByteSpan(netif->Ipv6AddressesBuffer[0], 16);
        netif->IPv6Addresses = chip::Span<const chip::ByteSpan>(netif->Ipv6AddressSpans, 1);
        netif->type = chip::DeviceLayer::InterfaceTypeEnum::kWiFi;
        *out = netif;
        return CHIP_NO_ERROR;
    }
    void ReleaseNetworkInterfaces(chip::DeviceLayer::NetworkInterface* list) override {
        ++releases;
        while (list != nullptr) {
            chip::DeviceLayer::NetworkInterface* next = list->Next;
            delete list;
            list = next;
        }
    }
};

class FakeWindow final : public chip::app::Clusters::AdministratorCommissioning::CommissioningWindowDelegate {
public:
    using Status = chip::app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum;

    Status status = Status::kWindowNotOpen;
    std::optional<chip::FabricIndex> adminFabric;
    std::optional<uint16_t> adminVendor;
    bool failSafeArmed = false;
    CHIP_ERROR openResult = CHIP_NO_ERROR;
    // The last window opened, its spans dropped (they point into the request).
    std::optional<EnhancedWindow> opened;
    size_t openedVerifierSize = 0;
    int revokes = 0;

    Status GetWindowStatus() const override { return status; }
    std::optional<chip::FabricIndex> GetAdminFabricIndex() const override { return adminFabric; }
    std::optional<uint16_t> GetAdminVendorId() const override { return adminVendor; }
    bool IsFailSafeArmed() const override { return failSafeArmed; }
    CHIP_ERROR OpenEnhancedCommissioningWindow(const EnhancedWindow& window) override {
        if (!openResult.IsSuccess()) return openResult;
        opened = window;
        openedVerifierSize = window.verifier.size();
        opened->verifier = chip::ByteSpan();
        opened->salt = chip::ByteSpan();
        status = Status::kEnhancedWindowOpen;
        adminFabric = window.fabricIndex;
        adminVendor = 0xFFF1;
        return CHIP_NO_ERROR;
    }
    void RevokeCommissioning() override {
        ++revokes;
        status = Status::kWindowNotOpen;
        adminFabric.reset();
        adminVendor.reset();
    }
};

// Installs the fakes as the device layer's; the previous ones come back when it goes.
class InstalledFakes {
public:
    InstalledFakes()
        : mInstance(chip::DeviceLayer::GetDeviceInstanceInfoProvider()),
          mConfiguration(&chip::DeviceLayer::ConfigurationMgr()) {
        chip::DeviceLayer::SetDeviceInstanceInfoProvider(&instance);
        chip::DeviceLayer::SetConfigurationMgr(&configuration);
    }
    ~InstalledFakes() {
        chip::DeviceLayer::SetDeviceInstanceInfoProvider(mInstance);
        chip::DeviceLayer::SetConfigurationMgr(mConfiguration);
    }

    FakeInstanceInfo instance;
    FakeConfiguration configuration;
    FakeDiagnostics diagnostics;
    FakeWindow window;

private:
    chip::DeviceLayer::DeviceInstanceInfoProvider* mInstance;
    chip::DeviceLayer::ConfigurationManager* mConfiguration;
};

}  // namespace root_cluster_test
