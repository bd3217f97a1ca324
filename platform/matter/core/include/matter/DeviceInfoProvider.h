#pragma once

// Labels, locales and calendar types of the device, with user labels kept in persistent storage.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/PersistentStorageDelegate.h"
#include "matter/Span.h"

namespace chip {
namespace DeviceLayer {

using EndpointId = uint16_t;

enum class CalendarTypeEnum : uint8_t {
    kBuddhist = 0,
    kChinese = 1,
    kCoptic = 2,
    kEthiopian = 3,
    kGregorian = 4,
};

class DeviceInfoProvider {
public:
    struct FixedLabelType {
        CharSpan label;
        CharSpan value;
    };
    using UserLabelType = FixedLabelType;

    // Walks one list; created by the provider, released by the caller through Release.
    template <typename T>
    class Iterator {
    public:
        virtual ~Iterator() = default;
        virtual size_t Count() = 0;
        virtual bool Next(T& item) = 0;
        virtual void Release() = 0;
    };

    using FixedLabelIterator = Iterator<FixedLabelType>;
    using UserLabelIterator = Iterator<UserLabelType>;
    using SupportedLocalesIterator = Iterator<CharSpan>;
    using SupportedCalendarTypesIterator = Iterator<CalendarTypeEnum>;

    virtual ~DeviceInfoProvider() = default;

    void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }

    // NULL when the iterator cannot be allocated.
    virtual FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) = 0;
    virtual UserLabelIterator* IterateUserLabel(EndpointId endpoint) = 0;
    virtual SupportedLocalesIterator* IterateSupportedLocales() = 0;
    virtual SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() = 0;

protected:
    virtual CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) = 0;
    virtual CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) = 0;
    virtual CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) = 0;
    virtual CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) = 0;

    PersistentStorageDelegate* mStorage = nullptr;
};

DeviceInfoProvider* GetDeviceInfoProvider();
void SetDeviceInfoProvider(DeviceInfoProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
