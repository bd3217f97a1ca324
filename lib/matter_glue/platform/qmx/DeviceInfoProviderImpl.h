#pragma once

// Labels, locales and calendar types for the label and localisation clusters: no fixed labels, user
// labels kept in the server's persistent storage, three locales and the Gregorian calendar. In the
// Matter thread.

#include "matter/DeviceInfoProvider.h"

namespace chip {
namespace DeviceLayer {

class DeviceInfoProviderImpl final : public DeviceInfoProvider {
public:
    FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
    // Yields the labels 0 to count - 1 and stops at the first that is missing or cannot be decoded.
    UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
    SupportedLocalesIterator* IterateSupportedLocales() override;
    SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() override;

    // The label as a TLV structure of at most 42 bytes (an encoding error, such as a text too long for
    // it, is returned) under "g/userlbl/<endpoint>/<index>", both in hex.
    CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) override;
    CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) override;
    // The count as a 4-byte number under "g/userlbl/<endpoint>"; the storage's errors are returned.
    CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) override;
    CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) override;

private:
    class FixedLabelIteratorImpl;
    class UserLabelIteratorImpl;
    class SupportedLocalesIteratorImpl;
    class SupportedCalendarTypesIteratorImpl;
};

namespace QMX {
DeviceInfoProviderImpl* GetDeviceInfoProvider();
}  // namespace QMX

}  // namespace DeviceLayer
}  // namespace chip
