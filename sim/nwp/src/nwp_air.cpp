// The interactive run's air: the default APs and the air file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vexa_nwp_air.h"

namespace vexa_nwp {

const char* const kDefaultAirPassphrase = "simulated-air";

std::vector<AccessPoint> default_air() {
    return {
        {"SimNet-Open", {0x02, 0x5A, 0x00, 0x00, 0x00, 0x01}, 1, SL_WIFI_OPEN, "", -45, Behaviour::Accept},
        {"SimNet",
         {0x02, 0x5A, 0x00, 0x00, 0x00, 0x02},
         6,
         SL_WIFI_WPA2,
         kDefaultAirPassphrase,
         -52,
         Behaviour::Accept},
    };
}

namespace {

struct Named {
    const char* name;
    int value;
};

constexpr Named kSecurities[] = {
    {"open", SL_WIFI_OPEN},
    {"wpa", SL_WIFI_WPA},
    {"wpa2", SL_WIFI_WPA2},
    {"wep", SL_WIFI_WEP},
    {"wpa-wpa2", SL_WIFI_WPA_WPA2_MIXED},
    {"wpa3", SL_WIFI_WPA3},
    {"wpa3-transition", SL_WIFI_WPA3_TRANSITION},
};
constexpr Named kBehaviours[] = {
    {"accept", static_cast<int>(Behaviour::Accept)},
    {"reject", static_cast<int>(Behaviour::Reject)},
    {"silent", static_cast<int>(Behaviour::Silent)},
};

template <size_t N>
bool find_named(const Named (&table)[N], const std::string& text, int& value) {
    for (const Named& entry : table) {
        if (text == entry.name) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

bool parse_number(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && value >= low && value <= high;
}

bool parse_bssid(const std::string& text, std::array<uint8_t, 6>& bssid) {
    unsigned octets[6];
    char tail;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &octets[0], &octets[1], &octets[2], &octets[3],
                    &octets[4], &octets[5], &tail) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) bssid[i] = static_cast<uint8_t>(octets[i]);
    return true;
}

// One line's fields into ap; the message says which field is wrong.
bool parse_line(const std::string& line, AccessPoint& ap, std::string& error) {
    std::istringstream fields(line);
    std::string field;
    bool has_ssid = false, has_bssid = false;
    while (fields >> field) {
        size_t equals = field.find('=');
        if (equals == std::string::npos) {
            error = "'" + field + "' is not key=value";
            return false;
        }
        std::string key = field.substr(0, equals), value = field.substr(equals + 1);
        long number = 0;
        int named = 0;
        if (key == "ssid" && !value.empty() && value.size() <= 32) {
            ap.ssid = value;
            has_ssid = true;
        } else if (key == "bssid" && parse_bssid(value, ap.bssid)) {
            has_bssid = true;
        } else if (key == "channel" && parse_number(value, 1, 14, number)) {
            ap.channel = static_cast<uint8_t>(number);
        } else if (key == "security" && find_named(kSecurities, value, named)) {
            ap.security = static_cast<sl_wifi_security_t>(named);
        } else if (key == "passphrase" && value.size() >= 1 && value.size() <= 64) {
            ap.passphrase = value;
        } else if (key == "rssi" && parse_number(value, -100, -1, number)) {
            ap.rssi = static_cast<int8_t>(number);
        } else if (key == "behaviour" && find_named(kBehaviours, value, named)) {
            ap.behaviour = static_cast<Behaviour>(named);
        } else {
            error = "bad field " + field;
            return false;
        }
    }
    if (!has_ssid || !has_bssid) {
        error = "an AP needs ssid= and bssid=";
        return false;
    }
    if (ap.security != SL_WIFI_OPEN && ap.passphrase.empty()) {
        error = "a secured AP needs passphrase=";
        return false;
    }
    return true;
}

}  // namespace

bool load_air(const std::string& path, std::vector<AccessPoint>& aps, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read the air file " + path + ": " + std::strerror(errno);
        return false;
    }
    aps.clear();
    std::string line;
    for (unsigned number = 1; std::getline(file, line); ++number) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        AccessPoint ap;
        if (!parse_line(line, ap, error)) {
            error = path + ":" + std::to_string(number) + ": " + error;
            return false;
        }
        aps.push_back(ap);
    }
    return true;
}

}  // namespace vexa_nwp
