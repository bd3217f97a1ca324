// The host's Matter codec against the wire's bytes, intercom-host matter's arguments, and its commands
// against a scripted device on the host library's link.
#include "intercom_host_matter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "intercom_host_cli_tool.h"
#include "intercom_host_matter_tool.h"

namespace {

using vexa_host::MatterEvent;
using vexa_host::MatterFrameType;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kMatter = static_cast<uint8_t>(vexa_host::ChannelId::Matter);

Bytes frame_of(uint16_t type, std::map<size_t, Bytes> fields = {}) {
    Bytes bytes(vexa_host::kMatterFrameSize, 0);
    bytes[0] = static_cast<uint8_t>(type);
    bytes[1] = static_cast<uint8_t>(type >> 8);
    for (const auto& [offset, field] : fields) std::copy(field.begin(), field.end(), bytes.begin() + offset);
    return bytes;
}

Bytes text(const std::string& s, bool with_nul = true) {
    Bytes bytes(s.begin(), s.end());
    if (with_nul) bytes.push_back(0);
    return bytes;
}

MatterEvent event(MatterFrameType type, uint8_t value = 0, std::string qr = "", std::string manual = "") {
    return MatterEvent{type, value, std::move(qr), std::move(manual)};
}

Bytes as_bytes(const vexa_host::MatterFrameBytes& frame) {
    return Bytes(frame.begin(), frame.end());
}

TEST(HostMatterCodec, HostFramesHaveTheWiresBytes) {
    Bytes cd(512);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = static_cast<uint8_t>(0xC3 ^ i);
    const auto initialization = vexa_host::encode_matter_initialization(0xA7, "rev-19-characters-x", cd);
    ASSERT_TRUE(initialization.has_value());
    EXPECT_EQ(as_bytes(*initialization),
              frame_of(0x101,
                       {{2, {0xA7}}, {3, text("rev-19-characters-x", false)}, {23, {0x00, 0x02}}, {25, cd}}));
    const auto empty = vexa_host::encode_matter_initialization(0, "", {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(as_bytes(*empty), frame_of(0x101));

    EXPECT_FALSE(vexa_host::encode_matter_initialization(1, "1", Bytes(513)).has_value());
    EXPECT_FALSE(vexa_host::encode_matter_initialization(1, std::string(20, 'v'), {}).has_value());

    EXPECT_EQ(as_bytes(vexa_host::encode_matter_switch_state(true)), frame_of(0x103, {{2, {1}}}));
    EXPECT_EQ(as_bytes(vexa_host::encode_matter_switch_state(false)), frame_of(0x103));
    EXPECT_EQ(as_bytes(vexa_host::encode_matter_startup_mode(2)), frame_of(0x104, {{2, {2}}}));
    EXPECT_EQ(as_bytes(vexa_host::encode_matter_startup_mode(
                  static_cast<uint8_t>(vexa_host::MatterStartupMode::Null))),
              frame_of(0x104, {{2, {0xFF}}}));
    EXPECT_EQ(as_bytes(vexa_host::encode_matter_frame(0x105)), frame_of(0x105));
    EXPECT_EQ(as_bytes(vexa_host::encode_matter_frame(0x106)), frame_of(0x106));
}

TEST(HostMatterCodec, DeviceFramesDecodeAndWhatTheDeviceNeverSendsIsRefused) {
    Bytes cut = frame_of(0x102);
    cut.pop_back();
    Bytes longer = frame_of(0x102);
    longer.push_back(0);
    const std::string longest_manual(26, '7');
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<MatterEvent> decoded;
    };
    const Case cases[] = {
        {"BackendReady", frame_of(0x102), event(MatterFrameType::BackendReady)},
        {"SwitchState on", frame_of(0x103, {{2, {1}}}), event(MatterFrameType::SwitchState, 1)},
        {"SwitchState off", frame_of(0x103), event(MatterFrameType::SwitchState, 0)},
        {"CommissionStatus Complete", frame_of(0x108, {{2, {2}}}),
         event(MatterFrameType::CommissionStatus, 2)},
        {"FabricCountUpdate 5", frame_of(0x109, {{2, {5}}}), event(MatterFrameType::FabricCountUpdate, 5)},
        {"PairingCodes", frame_of(0x107, {{2, text("MT:-24J0AFN00KA0648G00")}, {258, text("3497-011-2332")}}),
         event(MatterFrameType::PairingCodes, 0, "MT:-24J0AFN00KA0648G00", "3497-011-2332")},
        {"PairingCodes filling their fields",
         frame_of(0x107, {{2, text(std::string(255, 'Q'))}, {258, text(longest_manual)}}),
         event(MatterFrameType::PairingCodes, 0, std::string(255, 'Q'), longest_manual)},
        {"PairingCodes empty", frame_of(0x107), event(MatterFrameType::PairingCodes)},
        {"QR code without its NUL", frame_of(0x107, {{2, text(std::string(256, 'Q'), false)}}), std::nullopt},
        {"manual code without its NUL", frame_of(0x107, {{258, text(std::string(27, '1'), false)}}),
         std::nullopt},
        {"537 bytes", cut, std::nullopt},
        {"539 bytes", longer, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
        {"SwitchState 2", frame_of(0x103, {{2, {2}}}), std::nullopt},
        {"CommissionStatus NeverStarted", frame_of(0x108), std::nullopt},
        {"CommissionStatus 4", frame_of(0x108, {{2, {4}}}), std::nullopt},
        {"Initialization", frame_of(0x101), std::nullopt},
        {"Commission", frame_of(0x106), std::nullopt},
        {"the base type", frame_of(0x100), std::nullopt},
        {"type 0x10A", frame_of(0x10A), std::nullopt},
        {"type 0x0201", frame_of(0x0201), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vexa_host::decode_matter_frame(c.payload), c.decoded) << c.name;
}

// A file in a fresh folder, removed with it.
class TempFiles {
public:
    TempFiles() {
        char dir[] = "/tmp/vexa_matter_XXXXXX";
        if (mkdtemp(dir) != nullptr) dir_ = dir;
    }
    ~TempFiles() {
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }
    std::string file(const std::string& name, size_t size) {
        const std::string path = dir_ + "/" + name;
        FILE* out = std::fopen(path.c_str(), "wb");
        for (size_t i = 0; out != nullptr && i < size; ++i) std::fputc(static_cast<int>(i & 0xFF), out);
        if (out != nullptr) std::fclose(out);
        return path;
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        if (end > start) words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

TEST(HostMatterTool, ArgumentsBecomeStepsOrAClearError) {
    TempFiles files;
    const std::string cd = files.file("cd.der", 512);
    const std::string big = files.file("big.der", 513);
    const std::string empty = files.file("empty.der", 0);
    struct Good {
        std::string line;
        std::string steps;  // the commands, with startup's mode value
        uint8_t hardware_version;
        size_t cd_size;
    };
    const Good good[] = {
        {"init --cd " + cd + " --hw 7", "init", 7, 512},
        {"init --hw 255 --cd " + empty + " commission watch", "init commission watch", 255, 0},
        {"on off reset commission", "on off reset commission", 0, 0},
        {"startup off startup on startup toggle startup null", "startup0 startup1 startup2 startup255", 0, 0},
        {"watch", "watch", 0, 0},
        {"connect SimNet-Open --security open commission input", "connect commission input", 0, 0},
        {"connect Home --passphrase-file " + files.file("pass", 9) + " on", "connect on", 0, 0},
    };
    for (const Good& c : good) {
        vexa_host::MatterToolOptions options;
        std::string error;
        ASSERT_TRUE(vexa_host::matter_tool_parse(words_of(c.line), options, error))
            << c.line << ": " << error;
        std::string steps;
        for (const auto& step : options.steps) {
            if (!steps.empty()) steps += " ";
            steps += step.command;
            if (step.command == "startup") steps += std::to_string(static_cast<unsigned>(step.mode));
        }
        EXPECT_EQ(steps, c.steps) << c.line;
        EXPECT_EQ(options.hardware_version, c.hardware_version) << c.line;
        EXPECT_EQ(options.cd.size(), c.cd_size) << c.line;
    }
    if (!good[0].line.empty()) {
        vexa_host::MatterToolOptions options;
        std::string error;
        ASSERT_TRUE(vexa_host::matter_tool_parse(words_of(good[0].line), options, error));
        for (size_t i = 0; i < options.cd.size(); ++i) ASSERT_EQ(options.cd[i], i & 0xFF) << "byte " << i;
    }

    struct Bad {
        std::string line;
        const char* error;
    };
    const Bad bad[] = {
        {"", "matter needs a command"},
        {"init --cd " + big + " --hw 1",
         "has 513 bytes, more than 512: a Certification Declaration has at most"},
        {"init --cd " + files.dir() + "/missing --hw 1", "cannot read"},
        {"init --cd " + cd, "matter init needs --cd FILE and --hw N"},
        {"init --hw 1", "matter init needs --cd FILE and --hw N"},
        {"init --cd " + cd + " --hw 256", "--hw takes a hardware version from 0 to 255, not '256'"},
        {"init --cd " + cd + " --hw -1", "not '-1'"},
        {"init --cd " + cd + " --hw", "--hw needs a value"},
        {"init --cd " + cd + " --hw 1 init --cd " + cd + " --hw 1", "one Initialization per boot"},
        {"startup", "matter startup needs a MODE: off, on, toggle or null"},
        {"startup 1", "unknown startup mode '1' (off, on, toggle or null)"},
        {"startup previous", "unknown startup mode 'previous'"},
        {"toggle", "unknown matter command toggle"},
        {"on --cd " + cd, "--cd belongs to matter init"},
        {"watch on", "matter watch runs until the link ends: it comes last"},
        {"input on", "matter input runs until the input ends: it comes last"},
        {"connect", "wifi connect needs an SSID"},
        {"connect Home", "a secured network needs --passphrase-file FILE"},
        {"connect Home --security wpa9", "unknown security wpa9"},
    };
    for (const Bad& c : bad) {
        vexa_host::MatterToolOptions options;
        std::string error;
        EXPECT_FALSE(vexa_host::matter_tool_parse(words_of(c.line), options, error)) << c.line;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
}

// The device's end of the link: it answers the handshake at once, can announce channel Matter, reads
// the host's frames as they are written and lets the test answer each Matter frame.
class ScriptedDevice final : public vexa_host::Transport {
public:
    size_t write(std::span<const uint8_t> data) override {
        for (uint8_t byte : data) {
            if (!synced_) {
                synced_ = byte == 0xAA;
                continue;
            }
            frame_[fill_++] = byte;
            if (fill_ < frame_.size()) continue;
            fill_ = 0;
            vexa_host::DecodedFrame decoded;
            if (vexa_host::decode_frame(frame_, decoded) != vexa_host::DecodeResult::Ok ||
                decoded.channel != kMatter)
                continue;
            received.emplace_back(decoded.payload.begin(), decoded.payload.end());
            if (on_frame) on_frame(received.back());
        }
        return data.size();
    }
    size_t read(std::span<uint8_t> buffer) override {
        size_t count = 0;
        while (count < buffer.size() && !incoming_.empty()) {
            buffer[count++] = incoming_.front();
            incoming_.pop_front();
        }
        return count;
    }
    bool is_open() const override { return !(closes_when_drained && incoming_.empty()); }

    void send(uint8_t channel, const Bytes& payload) {
        vexa_host::FrameBytes frame;
        vexa_host::encode_frame(frame, channel, payload);
        incoming_.insert(incoming_.end(), frame.begin(), frame.end());
    }
    void send_matter(uint16_t type, uint8_t value = 0) { send(kMatter, frame_of(type, {{2, {value}}})); }
    void announce_matter() { send(11, {0, kMatter}); }

    std::function<void(const Bytes&)> on_frame;
    std::vector<Bytes> received;  // the host's Matter frames
    bool closes_when_drained = false;

private:
    std::deque<uint8_t> incoming_{0x55, 0xAA};
    bool synced_ = false;
    vexa_host::FrameBytes frame_{};
    size_t fill_ = 0;
};

uint16_t type_of(const Bytes& frame) {
    return static_cast<uint16_t>(frame[0] | frame[1] << 8);
}

class HostMatterSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(link_.run_until([&] { return link_.status() == vexa_host::LinkStatus::Ok; }, 1000));
    }

    // The device as it answers once its service runs: Initialization gives the start's three frames,
    // Commission the codes and then the progress given.
    void device_runs(std::vector<std::pair<uint16_t, uint8_t>> after_codes = {},
                     Bytes codes = frame_of(0x107, {{2, text("MT:-24J0AFN00KA0648G00")},
                                                    {258, text("3497-011-2332")}})) {
        device_.announce_matter();
        device_.on_frame = [this, after_codes, codes](const Bytes& frame) {
            if (type_of(frame) == 0x101) {
                device_.send_matter(0x103, 0);
                device_.send_matter(0x109, 0);
                device_.send_matter(0x102);
            } else if (type_of(frame) == 0x106) {
                device_.send(kMatter, codes);
                for (const auto& [type, value] : after_codes) device_.send_matter(type, value);
            }
        };
    }

    int run(const std::string& line, std::string& out, std::string* err = nullptr) {
        std::string error;
        options_.timeout_ms = 500;
        options_.commission_ms = 1000;
        options_.steps.clear();
        if (!vexa_host::matter_tool_parse(words_of(line), options_, error)) {
            ADD_FAILURE() << line << ": " << error;
            return -1;
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = vexa_host::matter_tool_run(link_, options_);
        out = testing::internal::GetCapturedStdout();
        const std::string captured_err = testing::internal::GetCapturedStderr();
        if (err != nullptr) *err = captured_err;
        return status;
    }

    std::vector<uint16_t> received_types() const {
        std::vector<uint16_t> types;
        for (const Bytes& frame : device_.received) types.push_back(type_of(frame));
        return types;
    }

    TempFiles files_;
    ScriptedDevice device_;
    vexa_host::Link link_{device_};
    vexa_host::MatterToolOptions options_;
};

TEST_F(HostMatterSession, InitSendsTheDeclarationAndWaitsForBackendReady) {
    device_runs();
    const std::string cd = files_.file("cd.der", 300);
    std::string out;
    EXPECT_EQ(run("init --cd " + cd + " --hw 3", out), vexa_host::ExitOk);
    EXPECT_EQ(out, "switch: off\nfabrics: 0\nbackend ready\n");
    ASSERT_EQ(device_.received.size(), 1u);
    Bytes cd_bytes(300);
    for (size_t i = 0; i < cd_bytes.size(); ++i) cd_bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(device_.received[0],
              frame_of(0x101, {{2, {3}}, {3, text("3", false)}, {23, {44, 1}}, {25, cd_bytes}}));
}

TEST_F(HostMatterSession, CommissionPrintsTheCodesAndFollowsToComplete) {
    device_runs({{0x108, 1}, {0x108, 2}, {0x109, 1}});
    const std::string cd = files_.file("cd.der", 10);
    std::string out;
    options_.fabric_count_ms = 10000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("init --cd " + cd + " --hw 1 commission", out), vexa_host::ExitOk);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "the fabric count behind Complete was missed";
    EXPECT_EQ(out,
              "switch: off\nfabrics: 0\nbackend ready\nQR code: MT:-24J0AFN00KA0648G00\nmanual code: "
              "3497-011-2332\n"
              "commissioning: started\ncommissioning: complete\nfabrics: 1\n");
    EXPECT_EQ(received_types(), (std::vector<uint16_t>{0x101, 0x106}));
}

TEST_F(HostMatterSession, CommissionEndsWithTheDevicesErrorsOrItsSilence) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint8_t>> after_codes;
        Bytes codes;
        int status;
        const char* err;
    };
    const Bytes codes = frame_of(0x107, {{2, text("MT:X")}, {258, text("3497-011-2332")}});
    const Case cases[] = {
        {"fail-safe expired",
         {{0x108, 1}, {0x108, 3}},
         codes,
         vexa_host::ExitDeviceError,
         "commissioning failed: the fail-safe expired"},
        {"no codes", {}, frame_of(0x107), vexa_host::ExitDeviceError, "could not generate the pairing codes"},
        {"no end", {{0x108, 1}}, codes, vexa_host::ExitNoAnswer, "commissioning did not end within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        vexa_host::Link link(device);
        ASSERT_TRUE(link.run_until([&] { return link.status() == vexa_host::LinkStatus::Ok; }, 1000));
        device.announce_matter();
        device.on_frame = [&](const Bytes& frame) {
            if (type_of(frame) != 0x106) return;
            device.send(kMatter, c.codes);
            for (const auto& [type, value] : c.after_codes) device.send_matter(type, value);
        };
        vexa_host::MatterToolOptions options;
        std::string error;
        ASSERT_TRUE(vexa_host::matter_tool_parse({"commission"}, options, error));
        options.timeout_ms = 500;
        options.commission_ms = 1000;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(vexa_host::matter_tool_run(link, options), c.status);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
}

TEST_F(HostMatterSession, OneShotCommandsReachTheDeviceInOrder) {
    device_runs();
    std::string out;
    EXPECT_EQ(run("on off startup toggle startup null startup off reset", out), vexa_host::ExitOk);
    EXPECT_EQ(out, "");
    const std::vector<Bytes> expected = {
        frame_of(0x103, {{2, {1}}}),    frame_of(0x103), frame_of(0x104, {{2, {2}}}),
        frame_of(0x104, {{2, {0xFF}}}), frame_of(0x104), frame_of(0x105)};
    EXPECT_EQ(device_.received, expected);
}

// The test's own commands, as a controlling script writes them line by line; a line that does not
// parse (or asks for init again) is reported and the next one still runs.
TEST_F(HostMatterSession, InputRunsEachLineUntilItEnds) {
    device_runs();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const std::string lines = "on\n\nstartup toggle bogus\ninit --hw 1\noff\nreset";
    ASSERT_EQ(::write(pipe_fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(pipe_fds[1]);
    options_.input_fd = pipe_fds[0];
    std::string out;
    std::string err;
    EXPECT_EQ(run("input", out, &err), vexa_host::ExitUsage);
    ::close(pipe_fds[0]);
    const std::vector<Bytes> expected = {frame_of(0x103, {{2, {1}}}), frame_of(0x103), frame_of(0x105)};
    EXPECT_EQ(device_.received, expected);
    EXPECT_NE(err.find("unknown matter command bogus"), std::string::npos) << err;
    EXPECT_NE(err.find("matter init needs --cd FILE and --hw N"), std::string::npos) << err;
}

TEST_F(HostMatterSession, WatchPrintsWhatComesUntilTheLinkEnds) {
    device_runs();
    device_.send_matter(0x103, 1);
    device_.send_matter(0x109, 2);
    device_.send_matter(0x103, 0);
    device_.send_matter(0x101);  // not the device's: counted, not printed
    device_.closes_when_drained = true;
    std::string out;
    std::string err;
    EXPECT_EQ(run("watch", out, &err), vexa_host::ExitLink);
    EXPECT_EQ(out, "switch: on\nfabrics: 2\nswitch: off\n");
    EXPECT_NE(err.find("1 frames on channel Matter were not the device's"), std::string::npos) << err;
    EXPECT_NE(err.find("link ended"), std::string::npos) << err;
}

TEST_F(HostMatterSession, ADeviceWithoutTheChannelOrSilentOnInitIsReported) {
    std::string out;
    std::string err;
    EXPECT_EQ(run("on", out, &err), vexa_host::ExitNoAnswer);
    EXPECT_NE(err.find("the device has not opened channel Matter within 500 ms"), std::string::npos) << err;

    device_.announce_matter();
    const std::string cd = files_.file("cd.der", 1);
    EXPECT_EQ(run("init --cd " + cd + " --hw 1", out, &err), vexa_host::ExitNoAnswer);
    EXPECT_NE(err.find("no BackendReady within 500 ms"), std::string::npos) << err;
    EXPECT_NE(err.find("first Initialization of a boot"), std::string::npos) << err;
}

}  // namespace
