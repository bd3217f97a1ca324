// Formatted bytes per second of a typical log line: the firmware formatter against the host C library's
// snprintf, in the same run and on the same line.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "printf_tiny.h"

namespace {

constexpr const char* kLine =
    "%lu %s[%s][%s] \x1b[0mConnected to %s: rssi %d dBm, channel %u, %lu bytes queued\r\n";

__attribute__((noinline)) int firmware_snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf_(buffer, count, format, arguments);
    va_end(arguments);
    return length;
}

template <class Format>
double bytes_per_second(Format format_line, int rounds) {
    char buffer[160];
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        bytes += static_cast<size_t>(format_line(buffer, sizeof buffer, static_cast<unsigned long>(i)));
        __asm__ volatile("" : : "r"(buffer) : "memory");
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(bytes) / elapsed.count();
}

}  // namespace

int main() {
    constexpr int kRounds = 2000000;
    auto ours = [](char* buffer, size_t count, unsigned long tick) {
        return firmware_snprintf(buffer, count, kLine, tick, "\x1b[32m", "I", "Wifi", "home-network", -57,
                                 11u, 1024UL);
    };
    auto host = [](char* buffer, size_t count, unsigned long tick) {
        return std::snprintf(buffer, count, kLine, tick, "\x1b[32m", "I", "Wifi", "home-network", -57, 11u,
                             1024UL);
    };
    char a[160];
    char b[160];
    ours(a, sizeof a, 123456);
    host(b, sizeof b, 123456);
    if (std::strcmp(a, b) != 0) {
        std::printf("outputs differ:\n%s%s", a, b);
        return 1;
    }
    double best_ours = 0;
    double best_host = 0;
    for (int round = 0; round < 5; ++round) {
        const double o = bytes_per_second(ours, kRounds);
        const double h = bytes_per_second(host, kRounds);
        best_ours = o > best_ours ? o : best_ours;
        best_host = h > best_host ? h : best_host;
    }
    std::printf("log line of %zu bytes, best of 5 x %d\n", std::strlen(a), kRounds);
    std::printf("firmware snprintf: %8.1f MB/s\n", best_ours / 1e6);
    std::printf("host snprintf:     %8.1f MB/s\n", best_host / 1e6);
    std::printf("ratio:             %8.2f\n", best_ours / best_host);
    return 0;
}
