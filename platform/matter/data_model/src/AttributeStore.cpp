/*
 * Keeps the values of every attribute described by the metadata given to Init in one flat byte
 * buffer, laid out in metadata order, with one data version per cluster. Locate walks that same
 * order to turn a path into the attribute's metadata, the address of its bytes (null for external
 * attributes) and its cluster's index into mVersions. Values are little-endian bytes, and strings
 * carry a one- or two-byte length prefix. An all-0xFF value, or an all-0xFF prefix for a string,
 * means null. Write checks a value, persists non-volatile ones under a key built from the path,
 * stores the value, bumps the version and notifies the callback and listener; Init loads persisted
 * values back.
 */
#include "matter/data_model/AttributeStore.h"

#include <stdio.h>
#include <string.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"
#include "matter/Logging.h"
#include "matter/im/StatusCode.h"

// Weak: the strong definition is the Matter service's (vexa_matter_srv,
// applications/services/matter/matter_srv.cpp), which reports the change to the host; programs without
// the service (the stack's own tests) get this one, which does nothing.
__attribute__((weak)) void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath&, uint8_t,
                                                             uint16_t, uint8_t*) {}

// Does nothing while no store is registered; otherwise it raises the cluster's data version and
// marks the path dirty without touching the value.
void MatterReportingAttributeChangeCallback(chip::EndpointId endpoint, chip::ClusterId cluster,
                                            chip::AttributeId attribute) {
    chip::app::AttributeStore* store = chip::app::AttributeStore::Instance();
    if (store != nullptr) store->ReportChange(chip::app::ConcreteAttributePath(endpoint, cluster, attribute));
}

namespace chip {
namespace app {

// Set by Init once the values are in place, and cleared only by Shutdown of that same instance.
AttributeStore* AttributeStore::sInstance = nullptr;

namespace {

bool IsString(const AttributeMetadata& attribute) {
    return attribute.type == AttributeType::kString || attribute.type == AttributeType::kLongString;
}

// kLongString has a two-byte length prefix; kString has a one-byte prefix.
size_t PrefixSize(const AttributeMetadata& attribute) {
    return attribute.type == AttributeType::kLongString ? 2 : 1;
}

// Null is all 0xFF: the whole value for fixed-size types, or just the length prefix for strings.
bool AllOnes(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0xFF) return false;
    }
    return true;
}

// Bytes are read from last to first, so bytes[0] is the least significant: {0x34, 0x12} gives
// 0x1234. size must be at most 8 for every byte to fit.
uint64_t ReadLittleEndian(const uint8_t* bytes, size_t size) {
    uint64_t value = 0;
    for (size_t i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

// INVALID_ARGUMENT when value is not of the attribute's form, ConstraintError when it is but lies
// outside what the attribute takes.
CHIP_ERROR CheckValue(const AttributeMetadata& attribute, ByteSpan value) {
    const bool nullable = attribute.Has(kAttributeNullable);
    if (IsString(attribute)) {
        const size_t prefix = PrefixSize(attribute);
        VerifyOrReturnError(value.size() >= prefix, CHIP_ERROR_INVALID_ARGUMENT);
        // A null string must be the prefix alone, and it is accepted only for nullable attributes.
        if (AllOnes(value.data(), prefix)) {
            VerifyOrReturnError(value.size() == prefix, CHIP_ERROR_INVALID_ARGUMENT);
            return nullable ? CHIP_NO_ERROR : CHIP_IM_GLOBAL_STATUS(ConstraintError);
        }
        // Example: for a kString of size 10, the value {3, 'a', 'b', 'c'} has length 3, so the
        // span must be 4 bytes, and 1 + 3 <= 10 passes.
        const size_t length = size_t(ReadLittleEndian(value.data(), prefix));
        VerifyOrReturnError(value.size() == prefix + length, CHIP_ERROR_INVALID_ARGUMENT);
        VerifyOrReturnError(prefix + length <= attribute.size, CHIP_IM_GLOBAL_STATUS(ConstraintError));
        return CHIP_NO_ERROR;
    }
    // Fixed-size values must be exactly the attribute's size; a nullable all-0xFF value is taken
    // as null before any range check.
    VerifyOrReturnError(value.size() == attribute.size, CHIP_ERROR_INVALID_ARGUMENT);
    if (nullable && AllOnes(value.data(), value.size())) return CHIP_NO_ERROR;
    const uint64_t number = ReadLittleEndian(value.data(), value.size());
    // Booleans accept only 0 or 1.
    if (attribute.type == AttributeType::kBoolean && number > 1)
        return CHIP_IM_GLOBAL_STATUS(ConstraintError);
    if (attribute.minMax != nullptr) {
        // Every bounded attribute of the tables is unsigned.
        const int64_t signedNumber = int64_t(number);
        if (signedNumber < attribute.minMax->min || signedNumber > attribute.minMax->max) {
            return CHIP_IM_GLOBAL_STATUS(ConstraintError);
        }
    }
    return CHIP_NO_ERROR;
}

// The attribute's whole stored image of value: a string padded with zeros.
void BuildImage(const AttributeMetadata& attribute, ByteSpan value, uint8_t* image) {
    // Zeroing first keeps every byte past a string's used length at zero, so two images of the
    // same value compare equal in Write. value must already have passed CheckValue, which keeps
    // its size within attribute.size.
    memset(image, 0, attribute.size);
    memcpy(image, value.data(), value.size());
}

// The bytes of a stored value in use.
size_t InUse(const AttributeMetadata& attribute, const uint8_t* stored) {
    // For a string this is the prefix plus its length, or the prefix alone when null; for example,
    // a kLongString holding 5 characters uses 7 bytes.
    if (!IsString(attribute)) return attribute.size;
    const size_t prefix = PrefixSize(attribute);
    if (AllOnes(stored, prefix)) return prefix;
    return prefix + size_t(ReadLittleEndian(stored, prefix));
}

}  // namespace

uint64_t AttributeStore::LittleEndian(const uint8_t* bytes, size_t size) {
    return ReadLittleEndian(bytes, size);
}

// Writes the low size bytes of value, least significant first; any higher bytes are dropped.
void AttributeStore::PutLittleEndian(uint8_t* bytes, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(value);
        value >>= 8;
    }
}

void AttributeStore::StorageKey(const ConcreteAttributePath& path, char (&key)[kKeyLength + 1]) {
    // Ids are written in hex: endpoint 1, cluster 6, attribute 0 gives "a/1/6/0".
    snprintf(key, sizeof(key), "a/%x/%lx/%lx", unsigned(path.mEndpointId),
             static_cast<unsigned long>(path.mClusterId), static_cast<unsigned long>(path.mAttributeId));
}

CHIP_ERROR AttributeStore::Init(std::span<const EndpointMetadata> endpoints,
                                PersistentStorageDelegate& storage, ClusterInitCallback initCallback) {
    // Total bytes, cluster count and per-attribute size are all checked before mVersions or
    // mValues is touched.
    size_t bytes = 0;
    size_t clusters = 0;
    for (const EndpointMetadata& endpoint : endpoints) {
        bytes += endpoint.StorageSize();
        clusters += endpoint.clusters.size();
        for (const ClusterMetadata& cluster : endpoint.clusters) {
            for (const AttributeMetadata& attribute : cluster.attributes) {
                // Each attribute must fit the kMaxAttributeSize buffers that Write, SetNull,
                // GetString and SetString keep on the stack.
                VerifyOrReturnError(attribute.size <= kMaxAttributeSize, CHIP_ERROR_INVALID_ARGUMENT);
            }
        }
    }
    VerifyOrReturnError(bytes <= kMaxStorageBytes && clusters <= kMaxClusters, CHIP_ERROR_NO_MEMORY);
    // Each cluster's data version starts from random bytes.
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(mVersions), sizeof(mVersions)));

    mEndpoints = endpoints;
    mStorage = &storage;
    // Strings start zeroed, which is an empty value; other attributes get their default over their
    // size. External attributes take no bytes, matching the offsets Locate computes.
    memset(mValues, 0, sizeof(mValues));
    size_t offset = 0;
    for (const EndpointMetadata& endpoint : endpoints) {
        for (const ClusterMetadata& cluster : endpoint.clusters) {
            for (const AttributeMetadata& attribute : cluster.attributes) {
                if (attribute.IsExternal()) continue;
                if (!IsString(attribute))
                    PutLittleEndian(&mValues[offset], attribute.size, attribute.defaultValue);
                offset += attribute.size;
            }
        }
    }
    // Persisted values are loaded in a second pass, after every default is in place; a missing or
    // rejected value keeps its default.
    for (const EndpointMetadata& endpoint : endpoints) {
        for (const ClusterMetadata& cluster : endpoint.clusters) {
            for (const AttributeMetadata& attribute : cluster.attributes) {
                if (attribute.IsExternal() || !attribute.Has(kAttributeNonVolatile)) continue;
                const ConcreteAttributePath path(endpoint.id, cluster.id, attribute.id);
                Location location;
                if (Locate(path, location).IsSuccess()) LoadNonVolatile(path, location);
            }
        }
    }
    // sInstance is set before the init callbacks run, so reports made from them reach this store.
    sInstance = this;
    if (initCallback != nullptr) {
        for (const EndpointMetadata& endpoint : endpoints) {
            for (const ClusterMetadata& cluster : endpoint.clusters) initCallback(endpoint.id, cluster.id);
        }
    }
    return CHIP_NO_ERROR;
}

void AttributeStore::Shutdown() {
    if (sInstance == this) sInstance = nullptr;
    // With mEndpoints empty, every later lookup fails as an unsupported endpoint.
    mEndpoints = {};
    mStorage = nullptr;
    mListener = nullptr;
}

void AttributeStore::LoadNonVolatile(const ConcreteAttributePath& path, const Location& location) {
    const AttributeMetadata& attribute = *location.attribute;
    char key[kKeyLength + 1];
    StorageKey(path, key);
    // One byte more than the attribute takes, so that an oversized value shows.
    uint8_t buffer[kMaxAttributeSize + 1];
    uint16_t size = uint16_t(attribute.size + 1);
    const CHIP_ERROR err = mStorage->SyncGetKeyValue(key, buffer, size);
    // A value that was never stored silently keeps the default; a read error, or a value
    // CheckValue rejects, is logged and also keeps the default.
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return;
    if (!err.IsSuccess() || !CheckValue(attribute, ByteSpan(buffer, size)).IsSuccess()) {
        ChipLogError(Zcl, "Stored value of attribute 0x%04lx of cluster 0x%04lx on endpoint %u ignored",
                     static_cast<unsigned long>(path.mAttributeId),
                     static_cast<unsigned long>(path.mClusterId), unsigned(path.mEndpointId));
        return;
    }
    BuildImage(attribute, ByteSpan(buffer, size), location.value);
}

// Lookup is linear, and the first endpoint with a matching id wins.
const EndpointMetadata* AttributeStore::FindEndpoint(EndpointId endpoint) const {
    for (const EndpointMetadata& entry : mEndpoints) {
        if (entry.id == endpoint) return &entry;
    }
    return nullptr;
}

const ClusterMetadata* AttributeStore::FindCluster(const ConcreteClusterPath& path) const {
    const EndpointMetadata* endpoint = FindEndpoint(path.mEndpointId);
    return endpoint != nullptr ? endpoint->FindCluster(path.mClusterId) : nullptr;
}

const AttributeMetadata* AttributeStore::FindAttribute(const ConcreteAttributePath& path) const {
    const ClusterMetadata* cluster = FindCluster(path);
    return cluster != nullptr ? cluster->FindAttribute(path.mAttributeId) : nullptr;
}

// Reports the first level that is missing, so an unknown endpoint answers UnsupportedEndpoint
// whatever the cluster and attribute are.
CHIP_ERROR AttributeStore::CheckPath(const ConcreteAttributePath& path) const {
    VerifyOrReturnError(FindEndpoint(path.mEndpointId) != nullptr,
                        CHIP_IM_GLOBAL_STATUS(UnsupportedEndpoint));
    VerifyOrReturnError(FindCluster(path) != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedCluster));
    VerifyOrReturnError(FindAttribute(path) != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedAttribute));
    return CHIP_NO_ERROR;
}

CHIP_ERROR AttributeStore::Locate(const ConcreteAttributePath& path, Location& location) const {
    ReturnErrorOnFailure(CheckPath(path));
    // The offset advances over every non-external attribute in metadata order, as Init laid out
    // mValues. clusterIndex counts clusters in the same order that GetDataVersion and ReportChange
    // use.
    size_t offset = 0;
    size_t clusterIndex = 0;
    for (const EndpointMetadata& endpoint : mEndpoints) {
        for (const ClusterMetadata& cluster : endpoint.clusters) {
            const bool here = endpoint.id == path.mEndpointId && cluster.id == path.mClusterId;
            for (const AttributeMetadata& attribute : cluster.attributes) {
                if (here && attribute.id == path.mAttributeId) {
                    location.attribute = &attribute;
                    location.value =
                        attribute.IsExternal() ? nullptr : const_cast<uint8_t*>(&mValues[offset]);
                    location.clusterIndex = clusterIndex;
                    return CHIP_NO_ERROR;
                }
                if (!attribute.IsExternal()) offset += attribute.size;
            }
            ++clusterIndex;
        }
    }
    return CHIP_IM_GLOBAL_STATUS(UnsupportedAttribute);
}

// Returns false, leaving version untouched, when no cluster matches.
bool AttributeStore::GetDataVersion(const ConcreteClusterPath& path, DataVersion& version) const {
    size_t clusterIndex = 0;
    for (const EndpointMetadata& endpoint : mEndpoints) {
        for (const ClusterMetadata& cluster : endpoint.clusters) {
            if (endpoint.id == path.mEndpointId && cluster.id == path.mClusterId) {
                version = mVersions[clusterIndex];
                return true;
            }
            ++clusterIndex;
        }
    }
    return false;
}

// A path whose cluster is not found is ignored.
void AttributeStore::ReportChange(const ConcreteAttributePath& path) {
    size_t clusterIndex = 0;
    for (const EndpointMetadata& endpoint : mEndpoints) {
        for (const ClusterMetadata& cluster : endpoint.clusters) {
            if (endpoint.id == path.mEndpointId && cluster.id == path.mClusterId) {
                ++mVersions[clusterIndex];
                if (mListener != nullptr) {
                    mListener->MarkDirty(
                        AttributePathParams(path.mEndpointId, path.mClusterId, path.mAttributeId));
                }
                return;
            }
            ++clusterIndex;
        }
    }
}

CHIP_ERROR AttributeStore::Read(const ConcreteAttributePath& path, MutableByteSpan& value) const {
    Location location;
    ReturnErrorOnFailure(Locate(path, location));
    VerifyOrReturnError(location.value != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedRead));
    // The buffer must hold the attribute's full size even when the value in use is shorter; on
    // return, value is cut down to the bytes in use.
    VerifyOrReturnError(value.size() >= location.attribute->size, CHIP_ERROR_INVALID_ARGUMENT);
    const size_t used = InUse(*location.attribute, location.value);
    memcpy(value.data(), location.value, used);
    value.reduce_size(used);
    return CHIP_NO_ERROR;
}

CHIP_ERROR AttributeStore::ReadExact(const ConcreteAttributePath& path, MutableByteSpan& value) const {
    const AttributeMetadata* attribute = FindAttribute(path);
    // Only fixed-size attributes with a buffer of exactly their size are accepted; an unknown path
    // goes on to Read, which returns the matching Unsupported status.
    if (attribute != nullptr && (IsString(*attribute) || attribute->size != value.size())) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    return Read(path, value);
}

CHIP_ERROR AttributeStore::Write(const ConcreteAttributePath& path, ByteSpan value) {
    Location location;
    ReturnErrorOnFailure(Locate(path, location));
    VerifyOrReturnError(location.value != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedWrite));
    const AttributeMetadata& attribute = *location.attribute;
    ReturnErrorOnFailure(CheckValue(attribute, value));

    uint8_t image[kMaxAttributeSize];
    BuildImage(attribute, value, image);
    // An identical image returns success without persisting, bumping the version or notifying
    // anyone.
    if (memcmp(image, location.value, attribute.size) == 0) return CHIP_NO_ERROR;

    // Only the value as given, without padding, is persisted; this is the form LoadNonVolatile
    // passes to CheckValue.
    if (attribute.Has(kAttributeNonVolatile)) {
        char key[kKeyLength + 1];
        StorageKey(path, key);
        // The device runs on the new value all the same (a light switches without its flash); only a
        // restart would not find it.
        const CHIP_ERROR err = mStorage->SyncSetKeyValue(key, value.data(), uint16_t(value.size()));
        if (!err.IsSuccess()) {
            ChipLogError(Zcl, "Attribute 0x%04lx of cluster 0x%04lx on endpoint %u not stored: 0x%lx",
                         static_cast<unsigned long>(path.mAttributeId),
                         static_cast<unsigned long>(path.mClusterId), unsigned(path.mEndpointId),
                         err.Format());
        }
    }
    // The in-memory value, the version and the notifications are all updated even when persisting
    // failed.
    memcpy(location.value, image, attribute.size);
    ++mVersions[location.clusterIndex];
    MatterPostAttributeChangeCallback(path, uint8_t(attribute.type), attribute.size, location.value);
    if (mListener != nullptr) {
        mListener->MarkDirty(AttributePathParams(path.mEndpointId, path.mClusterId, path.mAttributeId));
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR AttributeStore::SetNull(const ConcreteAttributePath& path) {
    const AttributeMetadata* attribute = FindAttribute(path);
    // An unknown path returns CheckPath's Unsupported status.
    if (attribute == nullptr) return CheckPath(path);
    VerifyOrReturnError(attribute->Has(kAttributeNullable), CHIP_IM_GLOBAL_STATUS(ConstraintError));
    uint8_t null[kMaxAttributeSize];
    // A null string is just its prefix filled with 0xFF; a fixed-size null fills the whole
    // attribute, for example 0xFF 0xFF for a two-byte attribute.
    const size_t size = IsString(*attribute) ? PrefixSize(*attribute) : attribute->size;
    memset(null, 0xFF, size);
    return Write(path, ByteSpan(null, size));
}

bool AttributeStore::IsNull(const ConcreteAttributePath& path) const {
    Location location;
    // Unknown, external and non-nullable attributes all count as not null.
    if (!Locate(path, location).IsSuccess() || location.value == nullptr) return false;
    const AttributeMetadata& attribute = *location.attribute;
    if (!attribute.Has(kAttributeNullable)) return false;
    return AllOnes(location.value, IsString(attribute) ? PrefixSize(attribute) : attribute.size);
}

CHIP_ERROR AttributeStore::GetString(const ConcreteAttributePath& path, MutableCharSpan& text) const {
    const AttributeMetadata* attribute = FindAttribute(path);
    if (attribute == nullptr) return CheckPath(path);
    VerifyOrReturnError(IsString(*attribute), CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t stored[kMaxAttributeSize];
    MutableByteSpan span(stored, attribute->size);
    ReturnErrorOnFailure(Read(path, span));
    const size_t prefix = PrefixSize(*attribute);
    // A null string comes back as empty text, the same as an empty string; for example, a kString
    // holding "on" reads 3 bytes and gives text of length 2.
    const size_t length = AllOnes(stored, prefix) ? 0 : span.size() - prefix;
    // text must hold the whole string; otherwise the call fails with BUFFER_TOO_SMALL and text
    // keeps its size.
    VerifyOrReturnError(length <= text.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(text.data(), stored + prefix, length);
    text.reduce_size(length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR AttributeStore::SetString(const ConcreteAttributePath& path, CharSpan text) {
    const AttributeMetadata* attribute = FindAttribute(path);
    if (attribute == nullptr) return CheckPath(path);
    VerifyOrReturnError(IsString(*attribute), CHIP_ERROR_INVALID_ARGUMENT);
    const size_t prefix = PrefixSize(*attribute);
    // The prefix counts against the attribute's size: 10 characters do not fit a kString of size
    // 10 and answer ConstraintError.
    VerifyOrReturnError(prefix + text.size() <= attribute->size, CHIP_IM_GLOBAL_STATUS(ConstraintError));
    uint8_t value[kMaxAttributeSize];
    PutLittleEndian(value, prefix, text.size());
    memcpy(value + prefix, text.data(), text.size());
    return Write(path, ByteSpan(value, prefix + text.size()));
}

}  // namespace app
}  // namespace chip
