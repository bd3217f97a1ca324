/*
 * The air of an interactive run: the default access points, an air file, a bridge that joins the
 * associated AP's network to a Linux TAP device, and captures of the Wi-Fi and BLE air. Host code (the
 * firmware executable's main).
 */
#ifndef VEXA_NWP_AIR_H
#define VEXA_NWP_AIR_H

#include <string>
#include <vector>

#include "vexa_nwp.h"

namespace vexa_nwp {

/* Two APs: "SimNet-Open" (open, channel 1) and "SimNet" (WPA2, channel 6, passphrase
 * kDefaultAirPassphrase). */
extern const char* const kDefaultAirPassphrase;
std::vector<AccessPoint> default_air();

/* Reads APs from a text file: one AP a line as fields key=value (ssid, bssid aa:bb:cc:dd:ee:ff,
 * channel 1-14, security open|wpa|wpa2|wep|wpa-wpa2|wpa3|wpa3-transition, passphrase, rssi in dBm,
 * behaviour accept|reject|silent); ssid and bssid are required; '#' starts a comment. False with a
 * message naming the line on the first error. */
bool load_air(const std::string& path, std::vector<AccessPoint>& aps, std::string& error);

/* Opens the TAP device `name` (created if the process may) and bridges it to the air: frames the device
 * sends appear on the TAP, frames written to the TAP arrive from the associated AP's network. The
 * interface is brought up when the process may. False with a message when the TAP cannot be opened.
 * Once per process, before the core runs. */
bool tap_bridge_open(const std::string& name, std::string& error);

/* Writes every frame on the air, both ways, with the model's time to a new pcap file at path (link
 * type Ethernet; the previous file there is replaced). Each frame is written whole as it passes, so the
 * file can be read while the board runs. False with a message when the file cannot be created. Once per
 * process, before the core runs. */
bool air_pcap_open(const std::string& path, std::string& error);

/* Writes the BLE air's link-layer PDUs as the model exchanges them (a central's scan, the connection,
 * each ATT and SMP PDU of the link), with the model's time and their CRCs, to a new pcap file at path
 * (link type Bluetooth LE link layer; the previous file there is replaced), each PDU whole as it passes.
 * False with a message when the file cannot be created. Once per process, before the core runs. */
bool ble_pcap_open(const std::string& path, std::string& error);

}  // namespace vexa_nwp

#endif
