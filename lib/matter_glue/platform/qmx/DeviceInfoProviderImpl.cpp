#include "DeviceInfoProviderImpl.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "matter/CHIPMem.h"
#include "matter/CodeUtils.h"
#include "matter/TLV.h"

namespace chip {
namespace DeviceLayer {
namespace {

constexpr size_t kUserLabelTLVMaxSize = 42;
constexpr size_t kLabelTextMaxLength = 16;
constexpr const char* kLocales[] = {"en-US", "zh-CN", "ru-RU"};

using KeyName = char[PersistentStorageDelegate::kKeyLengthMax + 1];

void UserLabelLengthKey(KeyName& key, EndpointId endpoint) {
    snprintf(key, sizeof(key), "g/userlbl/%x", static_cast<unsigned>(endpoint));
}

void UserLabelIndexKey(KeyName& key, EndpointId endpoint, size_t index) {
    snprintf(key, sizeof(key), "g/userlbl/%x/%lx", static_cast<unsigned>(endpoint),
             static_cast<unsigned long>(index));
}

// The text, cut to 16 characters, into buf (17 bytes), and a span over it.
CharSpan CopyLabelText(CharSpan text, char (&buf)[kLabelTextMaxLength + 1]) {
    const size_t length = text.size() < kLabelTextMaxLength ? text.size() : kLabelTextMaxLength;
    if (length != 0) memcpy(buf, text.data(), length);
    buf[length] = '\0';
    return CharSpan(buf, length);
}

}  // namespace

// The device has no fixed labels.
class DeviceInfoProviderImpl::FixedLabelIteratorImpl final : public FixedLabelIterator {
public:
    size_t Count() override { return 0; }
    bool Next(FixedLabelType&) override { return false; }
    void Release() override { Platform::Delete(this); }
};

class DeviceInfoProviderImpl::UserLabelIteratorImpl final : public UserLabelIterator {
public:
    UserLabelIteratorImpl(DeviceInfoProviderImpl& provider, EndpointId endpoint)
        : mProvider(provider), mEndpoint(endpoint) {
        size_t total = 0;
        if (mProvider.GetUserLabelLength(mEndpoint, total).IsSuccess()) mTotal = total;
    }
    size_t Count() override { return mTotal; }
    bool Next(UserLabelType& output) override;
    void Release() override { Platform::Delete(this); }

private:
    DeviceInfoProviderImpl& mProvider;
    EndpointId mEndpoint;
    size_t mIndex = 0;
    size_t mTotal = 0;
    char mUserLabelNameBuf[kLabelTextMaxLength + 1] = {};
    char mUserLabelValueBuf[kLabelTextMaxLength + 1] = {};
};

bool DeviceInfoProviderImpl::UserLabelIteratorImpl::Next(UserLabelType& output) {
    VerifyOrReturnValue(mIndex < mTotal, false);
    KeyName key;
    UserLabelIndexKey(key, mEndpoint, mIndex);
    uint8_t buf[kUserLabelTLVMaxSize];
    uint16_t size = sizeof(buf);
    VerifyOrReturnValue(mProvider.mStorage->SyncGetKeyValue(key, buf, size).IsSuccess(), false);

    TLV::TLVReader reader;
    reader.Init(buf, size);
    TLV::TLVType outer;
    CharSpan label;
    CharSpan value;
    VerifyOrReturnValue(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()).IsSuccess(), false);
    VerifyOrReturnValue(reader.EnterContainer(outer).IsSuccess(), false);
    VerifyOrReturnValue(reader.Next(TLV::ContextTag(0)).IsSuccess() && reader.Get(label).IsSuccess(), false);
    VerifyOrReturnValue(reader.Next(TLV::ContextTag(1)).IsSuccess() && reader.Get(value).IsSuccess(), false);
    VerifyOrReturnValue(reader.VerifyEndOfContainer().IsSuccess(), false);
    VerifyOrReturnValue(reader.ExitContainer(outer).IsSuccess(), false);

    output.label = CopyLabelText(label, mUserLabelNameBuf);
    output.value = CopyLabelText(value, mUserLabelValueBuf);
    ++mIndex;
    return true;
}

class DeviceInfoProviderImpl::SupportedLocalesIteratorImpl final : public SupportedLocalesIterator {
public:
    size_t Count() override { return sizeof(kLocales) / sizeof(kLocales[0]); }
    bool Next(CharSpan& output) override {
        VerifyOrReturnValue(mIndex < Count(), false);
        strncpy(mActiveLocaleBuf, kLocales[mIndex++], sizeof(mActiveLocaleBuf) - 1);
        output = CharSpan(mActiveLocaleBuf, strlen(mActiveLocaleBuf));
        return true;
    }
    void Release() override { Platform::Delete(this); }

private:
    size_t mIndex = 0;
    char mActiveLocaleBuf[36] = {};
};

class DeviceInfoProviderImpl::SupportedCalendarTypesIteratorImpl final
    : public SupportedCalendarTypesIterator {
public:
    size_t Count() override { return 1; }
    bool Next(CalendarTypeEnum& output) override {
        VerifyOrReturnValue(mIndex == 0, false);
        output = CalendarTypeEnum::kGregorian;
        ++mIndex;
        return true;
    }
    void Release() override { Platform::Delete(this); }

private:
    size_t mIndex = 0;
};

DeviceInfoProvider::FixedLabelIterator* DeviceInfoProviderImpl::IterateFixedLabel(EndpointId) {
    return Platform::New<FixedLabelIteratorImpl>();
}

DeviceInfoProvider::UserLabelIterator* DeviceInfoProviderImpl::IterateUserLabel(EndpointId endpoint) {
    return Platform::New<UserLabelIteratorImpl>(*this, endpoint);
}

DeviceInfoProvider::SupportedLocalesIterator* DeviceInfoProviderImpl::IterateSupportedLocales() {
    return Platform::New<SupportedLocalesIteratorImpl>();
}

DeviceInfoProvider::SupportedCalendarTypesIterator* DeviceInfoProviderImpl::IterateSupportedCalendarTypes() {
    return Platform::New<SupportedCalendarTypesIteratorImpl>();
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelAt(EndpointId endpoint, size_t index,
                                                  const UserLabelType& userLabel) {
    uint8_t buf[kUserLabelTLVMaxSize];
    TLV::TLVWriter writer;
    writer.Init(buf, sizeof(buf));
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), userLabel.label));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), userLabel.value));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    KeyName key;
    UserLabelIndexKey(key, endpoint, index);
    return mStorage->SyncSetKeyValue(key, buf, static_cast<uint16_t>(writer.GetLengthWritten()));
}

CHIP_ERROR DeviceInfoProviderImpl::DeleteUserLabelAt(EndpointId endpoint, size_t index) {
    KeyName key;
    UserLabelIndexKey(key, endpoint, index);
    return mStorage->SyncDeleteKeyValue(key);
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelLength(EndpointId endpoint, size_t val) {
    const uint32_t count = static_cast<uint32_t>(val);
    const uint8_t bytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                              static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    KeyName key;
    UserLabelLengthKey(key, endpoint);
    return mStorage->SyncSetKeyValue(key, bytes, sizeof(bytes));
}

CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelLength(EndpointId endpoint, size_t& val) {
    uint8_t bytes[4] = {};
    uint16_t size = sizeof(bytes);
    KeyName key;
    UserLabelLengthKey(key, endpoint);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(key, bytes, size));
    val = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return CHIP_NO_ERROR;
}

namespace QMX {

DeviceInfoProviderImpl* GetDeviceInfoProvider() {
    static DeviceInfoProviderImpl sInstance;
    return &sInstance;
}

}  // namespace QMX
}  // namespace DeviceLayer
}  // namespace chip
