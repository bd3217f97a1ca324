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
        case Attributes::VendorName::Id:
            return EncodeString<kMaxShortString>(
                encoder, false, [&](char* b, size_t s) { return info->GetVendorName(b, s); });
        case Attributes::ProductName::Id:
            return EncodeString<kMaxShortString>(
                encoder, false, [&](char* b, size_t s) { return info->GetProductName(b, s); });
        case Attributes::HardwareVersionString::Id:
            return EncodeString<kMaxLabelString>(
                encoder, false, [&](char* b, size_t s) { return info->GetHardwareVersionString(b, s); });
        case Attributes::PartNumber::Id:
            return EncodeString<kMaxShortString>(
                encoder, true, [&](char* b, size_t s) { return info->GetPartNumber(b, s); });
        case Attributes::ProductURL::Id:
            return EncodeString<kMaxUrl>(encoder, true,
                                         [&](char* b, size_t s) { return info->GetProductURL(b, s); });
        case Attributes::ProductLabel::Id:
            return EncodeString<kMaxLabelString>(
                encoder, true, [&](char* b, size_t s) { return info->GetProductLabel(b, s); });
        case Attributes::SerialNumber::Id:
            return EncodeString<kMaxShortString>(
                encoder, true, [&](char* b, size_t s) { return info->GetSerialNumber(b, s); });
        case Attributes::VendorID::Id:
        case Attributes::ProductID::Id:
        case Attributes::HardwareVersion::Id: {
            uint16_t value = 0;
            ReturnErrorOnFailure(id == Attributes::VendorID::Id    ? info->GetVendorId(value)
                                 : id == Attributes::ProductID::Id ? info->GetProductId(value)
                                                                   : info->GetHardwareVersion(value));
            return encoder.Encode(value);
        }
        case Attributes::ManufacturingDate::Id: {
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
        case Attributes::DataModelRevision::Id:
            return encoder.Encode(kDataModelRevision);
        case Attributes::SpecificationVersion::Id:
            return encoder.Encode(kSpecificationVersion);
        case Attributes::MaxPathsPerInvoke::Id:
            return encoder.Encode(uint16_t(InteractionModelEngine::kMaxPathsPerInvoke));
        case Attributes::CapabilityMinima::Id:
            return encoder.EncodeStruct([](TLV::TLVWriter& writer) -> CHIP_ERROR {
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), uint64_t(kCaseSessionsPerFabric)));
                return writer.Put(TLV::ContextTag(1), uint64_t(kSubscriptionsPerFabric));
            });
        case Attributes::SoftwareVersion::Id: {
            uint32_t version = 0;
            ReturnErrorOnFailure(ConfigurationMgr().GetSoftwareVersion(version));
            return encoder.Encode(version);
        }
        case Attributes::SoftwareVersionString::Id:
            return EncodeString<kMaxLabelString>(encoder, false, [](char* b, size_t s) {
                return ConfigurationMgr().GetSoftwareVersionString(b, s);
            });
        case Attributes::UniqueID::Id:
            return EncodeString<kMaxShortString>(
                encoder, false, [](char* b, size_t s) { return ConfigurationMgr().GetUniqueId(b, s); });
        case Attributes::Location::Id: {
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
    if (path.mAttributeId != Attributes::Location::Id) return CHIP_NO_ERROR;
    CharSpan code;
    VerifyOrReturnError(decoder.Decode(code).IsSuccess() && code.size() == kLocationLength,
                        CHIP_IM_GLOBAL_STATUS(ConstraintError));
    ReturnErrorOnFailure(ConfigurationMgr().StoreCountryCode(code.data(), code.size()));
    MatterReportingAttributeChangeCallback(path.mEndpointId, path.mClusterId, path.mAttributeId);
    return CHIP_NO_ERROR;
}

namespace {

template <class F>
void LogEvent(EventId event, PriorityLevel priority, F&& fields) {
    EventNumber number = 0;
    (void)EventManagement::GetInstance().LogEvent(ConcreteEventPath(EndpointId(0), Id, event), priority,
                                                  kUndefinedFabricIndex, fields, number);
}

}  // namespace

void LogStartUpEvent() {
    uint32_t version = 0;
    if (!DeviceLayer::ConfigurationMgr().GetSoftwareVersion(version).IsSuccess()) version = 0;
    LogEvent(Events::StartUp::Id, PriorityLevel::kCritical,
             [&](TLV::TLVWriter& writer) { return writer.Put(TLV::ContextTag(0), version); });
}

void LogShutDownEvent() {
    LogEvent(Events::ShutDown::Id, PriorityLevel::kCritical, [](TLV::TLVWriter&) { return CHIP_NO_ERROR; });
}

void LogLeaveEvent(FabricIndex fabricIndex) {
    LogEvent(Events::Leave::Id, PriorityLevel::kInfo,
             [&](TLV::TLVWriter& writer) { return writer.Put(TLV::ContextTag(0), fabricIndex); });
}

}  // namespace BasicInformation
}  // namespace Clusters
}  // namespace app
}  // namespace chip
