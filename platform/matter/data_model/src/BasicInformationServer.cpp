#include "matter/data_model/BasicInformationServer.h"

#include <stdio.h>
#include <string.h>

#include "matter/CodeUtils.h"
#include "matter/ConfigurationManager.h"
#include "matter/DeviceInstanceInfoProvider.h"
#include "matter/data_model/AttributeStore.h"
#include "matter/im/EventManagement.h"
#include "matter/im/InteractionModelEngine.h"

namespace chip {
namespace app {
namespace Clusters {
namespace BasicInformation {

namespace {

using DeviceLayer::ConfigurationMgr;
using DeviceLayer::DeviceInstanceInfoProvider;

enum AttributeIds : AttributeId {
    kDataModelRevisionId = 0x0000,
    kVendorName = 0x0001,
    kVendorID = 0x0002,
    kProductName = 0x0003,
    kProductID = 0x0004,
    kLocation = 0x0006,
    kHardwareVersion = 0x0007,
    kHardwareVersionString = 0x0008,
    kSoftwareVersion = 0x0009,
    kSoftwareVersionString = 0x000A,
    kManufacturingDate = 0x000B,
    kPartNumber = 0x000C,
    kProductURL = 0x000D,
    kProductLabel = 0x000E,
    kSerialNumber = 0x000F,
    kUniqueID = 0x0012,
    kCapabilityMinima = 0x0013,
    kSpecificationVersionId = 0x0015,
    kMaxPathsPerInvoke = 0x0016,
};

constexpr size_t kLocationLength = 2;

// Longest values the cluster allows.
constexpr size_t kMaxShortString = 32;
constexpr size_t kMaxLabelString = 64;
constexpr size_t kMaxUrl = 256;

// A provider's string into buffer: the records may carry a terminator or not, so one byte more than the
// longest value is offered and the text ends at the first zero.
template <size_t Max, class Getter>
CHIP_ERROR EncodeString(AttributeValueEncoder& encoder, bool optional, Getter get) {
    char text[Max + 2] = {};
    const CHIP_ERROR err = get(text, Max + 1);
    if (!err.IsSuccess()) {
        const bool notProvided =
            err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND || err == CHIP_ERROR_NOT_IMPLEMENTED;
        if (optional && notProvided) return encoder.Encode(CharSpan());
        return err;
    }
    const size_t length = strnlen(text, Max + 1);
    VerifyOrReturnError(length <= Max, CHIP_ERROR_BUFFER_TOO_SMALL);
    return encoder.Encode(CharSpan(text, length));
}

DeviceInstanceInfoProvider* Instance() {
    return DeviceLayer::GetDeviceInstanceInfoProvider();
}

CHIP_ERROR ReadInstanceInfo(AttributeId id, AttributeValueEncoder& encoder) {
    DeviceInstanceInfoProvider* info = Instance();
    VerifyOrReturnError(info != nullptr, CHIP_ERROR_INCORRECT_STATE);
    switch (id) {
        case kVendorName:
            return EncodeString<kMaxShortString>(
                encoder, false, [&](char* b, size_t s) { return info->GetVendorName(b, s); });
        case kProductName:
            return EncodeString<kMaxShortString>(
                encoder, false, [&](char* b, size_t s) { return info->GetProductName(b, s); });
        case kHardwareVersionString:
            return EncodeString<kMaxLabelString>(
                encoder, false, [&](char* b, size_t s) { return info->GetHardwareVersionString(b, s); });
        case kPartNumber:
            return EncodeString<kMaxShortString>(
                encoder, true, [&](char* b, size_t s) { return info->GetPartNumber(b, s); });
        case kProductURL:
            return EncodeString<kMaxUrl>(encoder, true,
                                         [&](char* b, size_t s) { return info->GetProductURL(b, s); });
        case kProductLabel:
            return EncodeString<kMaxLabelString>(
                encoder, true, [&](char* b, size_t s) { return info->GetProductLabel(b, s); });
        case kSerialNumber:
            return EncodeString<kMaxShortString>(
                encoder, true, [&](char* b, size_t s) { return info->GetSerialNumber(b, s); });
        case kVendorID:
        case kProductID:
        case kHardwareVersion: {
            uint16_t value = 0;
            ReturnErrorOnFailure(id == kVendorID    ? info->GetVendorId(value)
                                 : id == kProductID ? info->GetProductId(value)
                                                    : info->GetHardwareVersion(value));
            return encoder.Encode(value);
        }
        case kManufacturingDate: {
            uint16_t year = 0;
            uint8_t month = 0;
            uint8_t day = 0;
            // Without a date the read fails: an empty text is not a date (8 to 16 characters).
            ReturnErrorOnFailure(info->GetManufacturingDate(year, month, day));
            // YYYYMMDD, the form the cluster gives the date.
            char text[16];
            const int length = snprintf(text, sizeof(text), "%04u%02u%02u", unsigned(year % 10000),
                                        unsigned(month % 100), unsigned(day % 100));
            return encoder.Encode(CharSpan(text, size_t(length)));
        }
        default:
            return CHIP_NO_ERROR;
    }
}

}  // namespace

CHIP_ERROR BasicInformationServer::Init() {
    VerifyOrReturnError(AttributeAccessInterfaceRegistry::Instance().Register(this),
                        CHIP_ERROR_INCORRECT_STATE);
    return CHIP_NO_ERROR;
}

void BasicInformationServer::Shutdown() {
    AttributeAccessInterfaceRegistry::Instance().Unregister(this);
}

CHIP_ERROR BasicInformationServer::Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
    switch (path.mAttributeId) {
        case kDataModelRevisionId:
            return encoder.Encode(kDataModelRevision);
        case kSpecificationVersionId:
            return encoder.Encode(kSpecificationVersion);
        case kMaxPathsPerInvoke:
            return encoder.Encode(uint16_t(InteractionModelEngine::kMaxPathsPerInvoke));
        case kCapabilityMinima:
            return encoder.EncodeStruct([](TLV::TLVWriter& writer) -> CHIP_ERROR {
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), uint64_t(kCaseSessionsPerFabric)));
                return writer.Put(TLV::ContextTag(1), uint64_t(kSubscriptionsPerFabric));
            });
        case kSoftwareVersion: {
            uint32_t version = 0;
            ReturnErrorOnFailure(ConfigurationMgr().GetSoftwareVersion(version));
            return encoder.Encode(version);
        }
        case kSoftwareVersionString:
            return EncodeString<kMaxLabelString>(encoder, false, [](char* b, size_t s) {
                return ConfigurationMgr().GetSoftwareVersionString(b, s);
            });
        case kUniqueID:
            return EncodeString<kMaxShortString>(
                encoder, false, [](char* b, size_t s) { return ConfigurationMgr().GetUniqueId(b, s); });
        case kLocation: {
            char code[kLocationLength + 1] = {};
            size_t length = 0;
            if (!ConfigurationMgr().GetCountryCode(code, sizeof(code), length).IsSuccess() ||
                length != kLocationLength)
                return encoder.Encode(CharSpan(kUnknownLocation, kLocationLength));
            return encoder.Encode(CharSpan(code, length));
        }
        default:
            return ReadInstanceInfo(path.mAttributeId, encoder);
    }
}

CHIP_ERROR BasicInformationServer::Write(const ConcreteDataAttributePath& path,
                                         AttributeValueDecoder& decoder) {
    if (path.mAttributeId != kLocation) return CHIP_NO_ERROR;
    CharSpan code;
    VerifyOrReturnError(decoder.Decode(code).IsSuccess() && code.size() == kLocationLength,
                        CHIP_IM_GLOBAL_STATUS(ConstraintError));
    ReturnErrorOnFailure(ConfigurationMgr().StoreCountryCode(code.data(), code.size()));
    MatterReportingAttributeChangeCallback(path.mEndpointId, path.mClusterId, path.mAttributeId);
    return CHIP_NO_ERROR;
}

namespace {

enum EventIds : EventId { kStartUp = 0x00, kShutDown = 0x01, kLeave = 0x02 };

template <class F>
void LogEvent(EventId event, PriorityLevel priority, F&& fields) {
    EventNumber number = 0;
    (void)EventManagement::GetInstance().LogEvent(ConcreteEventPath(EndpointId(0), kClusterId, event),
                                                  priority, kUndefinedFabricIndex, fields, number);
}

}  // namespace

void LogStartUpEvent() {
    uint32_t version = 0;
    if (!DeviceLayer::ConfigurationMgr().GetSoftwareVersion(version).IsSuccess()) version = 0;
    LogEvent(kStartUp, PriorityLevel::kCritical,
             [&](TLV::TLVWriter& writer) { return writer.Put(TLV::ContextTag(0), version); });
}

void LogShutDownEvent() {
    LogEvent(kShutDown, PriorityLevel::kCritical, [](TLV::TLVWriter&) { return CHIP_NO_ERROR; });
}

void LogLeaveEvent(FabricIndex fabricIndex) {
    LogEvent(kLeave, PriorityLevel::kInfo,
             [&](TLV::TLVWriter& writer) { return writer.Put(TLV::ContextTag(0), fabricIndex); });
}

}  // namespace BasicInformation
}  // namespace Clusters
}  // namespace app
}  // namespace chip
