#pragma once

// What the host side of the link moves its bytes through: the USART0 model in-process, or a socket of
// the firmware executable. Neither call blocks; flow control shows as a write that takes fewer bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vexa_host {

class Transport {
public:
    virtual ~Transport() = default;
    // Takes up to data.size() bytes and returns how many it took.
    virtual std::size_t write(std::span<const std::uint8_t> data) = 0;
    // Hands over bytes that have arrived and returns their count (0: none waiting).
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
    // False once the other end has gone; nothing more arrives then.
    virtual bool is_open() const = 0;
    // Sleeps until bytes may be read (or written, when want_write) or max_ms has passed. Transports
    // driven by a simulation clock return at once.
    virtual void wait(std::uint32_t max_ms, bool want_write) {
        (void)max_ms;
        (void)want_write;
    }
};

// A stream socket in non-blocking mode, connected to a Unix socket path or a loopback TCP port.
class SocketTransport final : public Transport {
public:
    // nullptr on failure, with the reason in `error`.
    static std::unique_ptr<SocketTransport> connect_unix(const std::string& path, std::string& error);
    static std::unique_ptr<SocketTransport> connect_tcp(std::uint16_t port, std::string& error);

    ~SocketTransport() override;
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    std::size_t write(std::span<const std::uint8_t> data) override;
    std::size_t read(std::span<std::uint8_t> buffer) override;
    bool is_open() const override { return fd_ >= 0; }
    void wait(std::uint32_t max_ms, bool want_write) override;

private:
    explicit SocketTransport(int fd) : fd_(fd) {}
    void close_fd();

    int fd_;
};

}  // namespace vexa_host
