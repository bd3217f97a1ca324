#include "matter/data_model/DescriptorServer.h"

#include "matter/CodeUtils.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Descriptor {

namespace {

constexpr EndpointId kRootEndpoint = 0;

}  // namespace

CHIP_ERROR DescriptorServer::Init(AttributeStore& store) {
    VerifyOrReturnError(AttributeAccessInterfaceRegistry::Instance().Register(this),
                        CHIP_ERROR_INCORRECT_STATE);
    mStore = &store;
    return CHIP_NO_ERROR;
}

void DescriptorServer::Shutdown() {
    AttributeAccessInterfaceRegistry::Instance().Unregister(this);
    mStore = nullptr;
}

CHIP_ERROR DescriptorServer::Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
    VerifyOrReturnError(mStore != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const EndpointMetadata* endpoint = mStore->FindEndpoint(path.mEndpointId);
    VerifyOrReturnError(endpoint != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedEndpoint));

    switch (path.mAttributeId) {
        case Attributes::DeviceTypeList::Id:
            return encoder.EncodeList([&](const AttributeValueEncoder::ListEncodeHelper& list) -> CHIP_ERROR {
                for (const DeviceType& type : endpoint->deviceTypes) {
                    ReturnErrorOnFailure(list.EncodeStruct([&](TLV::TLVWriter& writer) -> CHIP_ERROR {
                        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), uint64_t(type.id)));
                        return writer.Put(TLV::ContextTag(1), uint64_t(type.version));
                    }));
                }
                return CHIP_NO_ERROR;
            });
        case Attributes::ServerList::Id:
            return encoder.EncodeList([&](const AttributeValueEncoder::ListEncodeHelper& list) -> CHIP_ERROR {
                for (const ClusterMetadata& cluster : endpoint->clusters)
                    ReturnErrorOnFailure(list.Encode(cluster.id));
                return CHIP_NO_ERROR;
            });
        case Attributes::ClientList::Id:
            return encoder.EncodeEmptyList();
        case Attributes::PartsList::Id:
            return encoder.EncodeList([&](const AttributeValueEncoder::ListEncodeHelper& list) -> CHIP_ERROR {
                if (endpoint->id != kRootEndpoint) return CHIP_NO_ERROR;
                for (const EndpointMetadata& other : mStore->Endpoints()) {
                    if (other.id != kRootEndpoint) ReturnErrorOnFailure(list.Encode(other.id));
                }
                return CHIP_NO_ERROR;
            });
        case Globals::Attributes::FeatureMap:
            return encoder.Encode(uint32_t(0));
        case Globals::Attributes::ClusterRevision:
            return encoder.Encode(kClusterRevision);
        default:
            return CHIP_NO_ERROR;
    }
}

}  // namespace Descriptor
}  // namespace Clusters
}  // namespace app
}  // namespace chip
