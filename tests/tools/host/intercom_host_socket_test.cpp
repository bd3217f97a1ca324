// The host engine over a real Unix socket, against a device played by a thread, in real time.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "intercom_host_link.h"
#include "intercom_host_transport.h"

namespace {

using vexa_host::ChannelId;
using vexa_host::LinkStatus;

class SocketLink : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/intercom-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/usart0";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_, 1), 0);
    }
    void TearDown() override {
        if (device_.joinable()) {
            device_.join();
        }
        ::close(listener_);
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }

    std::string folder_;
    std::string path_;
    int listener_ = -1;
    std::thread device_;
};

void read_exactly(int fd, uint8_t* buffer, size_t size) {
    for (size_t got = 0; got < size;) {
        const ssize_t n = ::recv(fd, buffer + got, size - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
}

// The device's side: 0x55 until a 0x55 arrives, one 0xAA, bytes up to the host's 0xAA; then it takes the
// host's first frame, announces Cli, sends one frame on it and hangs up.
void play_device(int listener, std::vector<uint8_t>* first_frame) {
    const int fd = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    timeval short_wait{0, 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
    for (uint8_t byte = 0; byte != 0x55;) {
        const uint8_t leader = 0x55;
        ::send(fd, &leader, 1, 0);
        if (::recv(fd, &byte, 1, 0) != 1) {
            byte = 0;
        }
    }
    const uint8_t confirm = 0xAA;
    ::send(fd, &confirm, 1, 0);
    timeval no_limit{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &no_limit, sizeof no_limit);
    for (uint8_t byte = 0; byte != 0xAA;) {
        ASSERT_EQ(::recv(fd, &byte, 1, 0), 1);
    }
    first_frame->resize(vexa_host::kFrameSize);
    read_exactly(fd, first_frame->data(), first_frame->size());
    vexa_host::FrameBytes frames[2];
    const uint8_t ready[] = {0, static_cast<uint8_t>(ChannelId::Cli)};
    vexa_host::encode_frame(frames[0], 11, ready);
    const uint8_t text[] = {'o', 'k'};
    vexa_host::encode_frame(frames[1], static_cast<uint8_t>(ChannelId::Cli), text);
    ::send(fd, frames, sizeof frames, 0);
    ::close(fd);
}

TEST_F(SocketLink, SyncsExchangesFramesAndSeesTheHangUp) {
    std::vector<uint8_t> first_frame;
    device_ = std::thread(play_device, listener_, &first_frame);

    std::string error;
    auto transport = vexa_host::SocketTransport::connect_unix(path_, error);
    ASSERT_NE(transport, nullptr) << error;
    vexa_host::Link link(*transport);
    std::string received;
    link.open_channel(ChannelId::Cli,
                      [&](std::span<const uint8_t> p) { received.assign(p.begin(), p.end()); });

    ASSERT_TRUE(link.run_until([&] { return link.status() == LinkStatus::Ok; }, 2000));
    ASSERT_TRUE(link.run_until([&] { return !received.empty(); }, 2000));
    EXPECT_EQ(received, "ok");
    EXPECT_TRUE(link.peer_ready(ChannelId::Cli));
    EXPECT_FALSE(link.run_until([] { return false; }, 2000));
    EXPECT_EQ(link.status(), LinkStatus::Disconnected);

    device_.join();
    vexa_host::FrameBytes expected;
    const uint8_t ready[] = {0, static_cast<uint8_t>(ChannelId::Cli)};
    vexa_host::encode_frame(expected, 11, ready);
    EXPECT_EQ(first_frame, std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST_F(SocketLink, ConnectFailuresSayWhy) {
    std::string error;
    EXPECT_EQ(vexa_host::SocketTransport::connect_unix(folder_ + "/absent", error), nullptr);
    EXPECT_NE(error.find("absent"), std::string::npos) << error;
    EXPECT_EQ(vexa_host::SocketTransport::connect_unix(std::string(200, 'x'), error), nullptr);
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

}  // namespace
