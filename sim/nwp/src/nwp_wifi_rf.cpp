// Wi-Fi radio tests of the model: the transmit test, the periodic receive-statistics reports and the
// calibration store, with the log of every RF command (BLE's too) and its block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nwp_model_i.h"
#include "vexa_nwp_rf.h"
#include "vexa_nwp_rf_port.h"
#include "vexa_sim_context.h"

namespace vexa_nwp {

namespace {

// wifi_transmit_start accepts request.mode from 0 up to and including kModeMax, so the five modes
// listed pass and a mode of 5 gets SL_STATUS_INVALID_PARAMETER.
constexpr uint16_t kModeMax = 4;  // burst, continuous, CW, CW low, CW high
// Channels are accepted from kChannelMin to kChannelMax inclusive, so 0 and 15 are refused.
constexpr uint16_t kChannelMin = 1;
constexpr uint16_t kChannelMax = 14;
constexpr size_t kTargets = 2;
// The calibration file holds one write record per target, back to back, so with two targets it is
// twice the record's size; load_calibration refuses a file of any other size.
constexpr size_t kCalibrationImageSize = kTargets * sizeof(sl_si91x_calibration_write_t);

struct WifiRf {
    // The scenario's and the store's; survive deinit.
    uint32_t period_ms = 1000;
    // Each report takes the front entry and pops it; once the queue is empty, every report carries
    // a default-constructed StatsReport.
    std::deque<StatsReport> scripted;
    std::array<Calibration, kTargets> store{};
    std::string file;
    // Every record_rf_call appends here in call order; rf_calls hands back a copy of the whole
    // log.
    std::vector<RfCall> calls;

    // The running NWP's.
    bool transmitting = false;
    bool reporting = false;
    uint32_t generation = 0;  // bumped by every start and stop of reports; older timers do nothing
};

// A function-local static, created on first use and kept for the whole program, which is why the
// scenario's fields outlive deinit.
WifiRf& wifi_rf() {
    static WifiRf state;
    return state;
}

bool rate_valid(uint32_t rate) {
    return rate == 0 || rate == 2 || rate == 4 || rate == 6 || (rate >= 0x88 && rate <= 0x8F) ||
           (rate >= 0x100 && rate <= 0x107) || rate == 0x307;
}

// The next report of the running statistics: the scripted readings, then the default.
void report(uint32_t generation) {
    WifiRf& rf = wifi_rf();
    // A stale timer is dropped: start sets generation to 1 and schedules with 1, stop makes it 2,
    // a new start makes it 3, so the timer still holding 1 returns here without reporting or
    // rescheduling.
    if (!rf.reporting || generation != rf.generation) return;
    StatsReport readings;
    if (!rf.scripted.empty()) {
        readings = rf.scripted.front();
        rf.scripted.pop_front();
    }
    // A scripted failure sends a fail indication carrying only the status in place of the
    // statistics record, but the reports go on: the next one is still scheduled.
    if (readings.failure != 0) {
        const sl_status_t status = readings.failure;
        queue_event(SL_WIFI_STATS_ASYNC_EVENT | SL_WIFI_EVENT_FAIL_INDICATION, &status, sizeof status);
        // period_ms is widened to 64 bits before the multiply, so periods above 4,294,967 ms do
        // not wrap in microseconds.
        schedule_after_us(uint64_t{rf.period_ms} * 1000, [generation] { report(generation); });
        return;
    }
    // Zero-initialised, so every field not copied from the readings goes out as zero.
    sl_si91x_async_stats_response_t record{};
    record.crc_pass = readings.crc_pass;
    record.crc_fail = readings.crc_fail;
    record.cal_rssi = readings.cal_rssi;
    queue_event(SL_WIFI_STATS_ASYNC_EVENT, &record, sizeof record);
    schedule_after_us(uint64_t{rf.period_ms} * 1000, [generation] { report(generation); });
}

// Lays out one write record per target in index order with target set to its index;
// load_calibration reads this same layout back.
std::vector<uint8_t> calibration_image(const std::array<Calibration, kTargets>& store) {
    std::vector<uint8_t> image(kCalibrationImageSize);
    for (size_t t = 0; t < kTargets; t++) {
        sl_si91x_calibration_write_t record{};
        record.target = static_cast<uint8_t>(t);
        record.flags = store[t].flags;
        memcpy(record.gain_offset, store[t].gain_offset.data(), 3);
        record.xo_ctune = store[t].xo_ctune;
        record.gain_offset_ch14 = store[t].gain_offset_ch14;
        memcpy(image.data() + t * sizeof record, &record, sizeof record);
    }
    return image;
}

// Creates or truncates the file with mode 0644 and writes it in one call; a short write counts as
// failure, and error is set only on failure.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (!written) error = "cannot write " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return written;
}

// Clears the running NWP's state while the scenario's fields stay; the generation bump makes any
// report timer already scheduled return without reporting.
void on_off() {
    WifiRf& rf = wifi_rf();
    rf.transmitting = false;
    rf.reporting = false;
    rf.generation++;
}

Module wifi_rf_module{"wifi_rf", nullptr, on_off, nullptr, nullptr};
ModuleRegistration registration(wifi_rf_module);

}  // namespace

// ---- The port ----

void record_rf_call(const char* function, const void* block, size_t size) {
    // A null block is logged as an empty byte vector whatever size says; otherwise size bytes are
    // copied, stamped with now_us().
    in_model([&] {
        const auto* bytes = static_cast<const uint8_t*>(block);
        wifi_rf().calls.push_back(
            RfCall{now_us(), function, std::vector<uint8_t>(bytes, bytes + (bytes ? size : 0))});
        return 0;
    });
}

sl_status_t wifi_transmit_start(const sl_si91x_request_tx_test_info_t& request) {
    return in_model([&] {
        WifiRf& rf = wifi_rf();
        // The state is checked before the parameters, so a second start while transmitting gets
        // INVALID_STATE even with bad parameters; stop clears the flag unconditionally.
        if (rf.transmitting) return SL_STATUS_INVALID_STATE;
        if (!rate_valid(request.rate) || request.mode > kModeMax || request.channel < kChannelMin ||
            request.channel > kChannelMax)
            return SL_STATUS_INVALID_PARAMETER;
        rf.transmitting = true;
        return SL_STATUS_OK;
    });
}

void wifi_transmit_stop() {
    in_model([] {
        wifi_rf().transmitting = false;
        return 0;
    });
}

sl_status_t wifi_stats_start() {
    return in_model([] {
        WifiRf& rf = wifi_rf();
        if (rf.reporting) return SL_STATUS_INVALID_STATE;
        rf.reporting = true;
        const uint32_t generation = ++rf.generation;
        schedule_after_us(uint64_t{rf.period_ms} * 1000, [generation] { report(generation); });
        // The first report comes one period after start: with the default 1000 ms, 1,000,000 us
        // later.
        return SL_STATUS_IN_PROGRESS;
    });
}

void wifi_stats_stop() {
    in_model([] {
        wifi_rf().reporting = false;
        // Bumped even when not reporting, so a stop followed by a start always leaves earlier
        // timers stale.
        wifi_rf().generation++;
        return 0;
    });
}

sl_status_t calibration_write(const sl_si91x_calibration_write_t& record) {
    return in_model([&] {
        WifiRf& rf = wifi_rf();
        if (record.target >= kTargets) return SL_STATUS_INVALID_PARAMETER;
        // Only targets 0 and 1 exist; the store in memory is updated before the file is written,
        // and a failed write is printed while the call still returns SL_STATUS_OK.
        Calibration& stored = rf.store[record.target];
        stored.flags = record.flags;
        memcpy(stored.gain_offset.data(), record.gain_offset, 3);
        stored.xo_ctune = record.xo_ctune;
        stored.gain_offset_ch14 = record.gain_offset_ch14;
        std::string error;
        // The NWP's store is its own flash: a board whose file cannot be written keeps the value for this
        // run.
        if (!rf.file.empty() && !write_file(rf.file, calibration_image(rf.store), error)) {
            fprintf(stderr, "vexa_nwp: %s\n", error.c_str());
        }
        return SL_STATUS_OK;
    });
}

sl_status_t calibration_read(uint8_t target, sl_si91x_calibration_read_t* out) {
    return in_model([&] {
        if (target >= kTargets) return SL_STATUS_INVALID_PARAMETER;
        const Calibration& stored = wifi_rf().store[target];
        *out = sl_si91x_calibration_read_t{};
        out->target = target;
        memcpy(out->gain_offset, stored.gain_offset.data(), 3);
        out->xo_ctune = stored.xo_ctune;
        out->gain_offset_ch14 = stored.gain_offset_ch14;
        return SL_STATUS_OK;
    });
}

// ---- Scenario ----

void set_stats_period_ms(uint32_t period_ms) {
    Lock lock(model_lock());
    // Each report reads period_ms when it reschedules, so a new period applies from the next
    // scheduling; a timer already set keeps its delay.
    wifi_rf().period_ms = period_ms;
}

void script_stats_reports(const std::deque<StatsReport>& reports) {
    Lock lock(model_lock());
    // Replaces the whole script rather than appending to it.
    wifi_rf().scripted = reports;
}

bool stats_report_running() {
    Lock lock(model_lock());
    return wifi_rf().reporting;
}

bool transmitting() {
    Lock lock(model_lock());
    return wifi_rf().transmitting;
}

std::array<Calibration, 2> calibration() {
    Lock lock(model_lock());
    return wifi_rf().store;
}

bool load_calibration(const std::string& path, std::string& error) {
    Lock lock(model_lock());
    WifiRf& rf = wifi_rf();
    struct stat info {};
    // Any stat failure, not only a missing file, lands here: the store is zeroed (even if the
    // write below then fails) and a fresh zeroed file is created and bound.
    if (::stat(path.c_str(), &info) != 0) {
        rf.store = {};
        if (!write_file(path, calibration_image(rf.store), error)) return false;
        rf.file = path;
        return true;
    }
    // A size mismatch or read failure returns false with the store and the bound file left as they
    // were.
    if (static_cast<size_t>(info.st_size) != kCalibrationImageSize) {
        error = path + " holds " + std::to_string(info.st_size) + " bytes, not " +
                std::to_string(kCalibrationImageSize);
        return false;
    }
    std::vector<uint8_t> image(kCalibrationImageSize);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read_all =
        fd >= 0 && ::read(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
    if (fd >= 0) ::close(fd);
    if (!read_all) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Decodes the layout calibration_image writes; each record's slot comes from its position, and
    // its target field is not read.
    for (size_t t = 0; t < kTargets; t++) {
        sl_si91x_calibration_write_t record;
        memcpy(&record, image.data() + t * sizeof record, sizeof record);
        rf.store[t] = Calibration{record.flags,
                                  {record.gain_offset[0], record.gain_offset[1], record.gain_offset[2]},
                                  record.xo_ctune,
                                  record.gain_offset_ch14};
    }
    rf.file = path;
    return true;
}

std::vector<RfCall> rf_calls() {
    Lock lock(model_lock());
    return wifi_rf().calls;
}

}  // namespace vexa_nwp
