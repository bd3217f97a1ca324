// The usage texts that the BLE radio test commands (ble_per_test, ble_test) share word for word. C++.
#pragma once

namespace test_shell_ble {

inline constexpr char kChannelUsage[] =
    "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing";
inline constexpr char kPhyRateUsage[] =
    "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps";
inline constexpr char kPayloadTypeUsage[] =
    "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: "
    "11111111, 5: 00000000, 6: 00001111, 7: 01010101";

}  // namespace test_shell_ble
