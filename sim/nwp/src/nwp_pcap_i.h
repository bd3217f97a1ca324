// Private to the network-processor model: not for use outside it.
// Capture files of the simulated air, shared by the Wi-Fi and the BLE captures: the classic pcap format
// (microsecond times, host byte order as its magic number says), one record per frame, each written
// with one write() so that a reader never sees half a record and nothing waits in a buffer when the
// process is stopped. Host code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa_nwp {

// A new capture file at path (the previous one there replaced) with its header for link_type; the
// descriptor, or -1 with a message naming what the file was for.
int pcap_create(const std::string& path, uint32_t link_type, const std::string& what, std::string& error);
// One record at time_us of the model's clock. A record that cannot be written is lost; the air goes on.
void pcap_append(int fd, uint64_t time_us, const uint8_t* data, size_t length);

}  // namespace vexa_nwp
