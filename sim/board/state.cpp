// The state folder: the board's flash images, each a shared mapping of its file, so every byte the
// flash model programs or erases is in the file as it happens. A killed process loses nothing it had
// programmed; an operation it interrupted is a power cut, which the stores are built to survive.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "board_i.h"
#include "vexa_board.h"
#include "vexa_chip_flash.h"
#include "vexa_sim_core.h"

namespace vexa_board {
namespace {

struct Image {
    const char* file;
    vexa_chip::FlashRegion& (*region)();
};

const Image kImages[] = {
    {"boot_record.img", vexa_chip::flash_boot_record},
    {"nvm3.img", vexa_chip::flash_nvm3_area},
    {"nwp_flash.img", vexa_chip::flash_nwp_key_store},
};

std::string state;
int lock_fd = -1;  // held open for the life of the process: the folder's lock

std::string reason(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// A missing image is created whole under a temporary name first, so a process killed meanwhile leaves
// no short file behind that the next start would refuse.
bool create_image(const std::string& path, const vexa_chip::FlashRegion& region, std::string& error) {
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = reason("cannot create " + temporary);
        return false;
    }
    // The region's own storage holds its erased or default content until an image is attached.
    const bool written = write_all(fd, region.snapshot()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = reason("cannot write " + path);
        return false;
    }
    return true;
}

bool map_image(const Image& image, std::string& error) {
    vexa_chip::FlashRegion& region = image.region();
    const std::string path = state + "/" + image.file;
    if (::access(path.c_str(), F_OK) != 0 && !create_image(path, region, error)) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = reason("cannot open " + path);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<size_t>(info.st_size) != region.size()) {
        error = path + " holds " + std::to_string(info.st_size) + " bytes, not the " +
                std::to_string(region.size()) + " of the " + region.name() +
                "; it is left as it is (move it away to start with a fresh one)";
        ::close(fd);
        return false;
    }
    void* bytes = ::mmap(nullptr, region.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (bytes == MAP_FAILED) {
        error = reason("cannot map " + path);
        return false;
    }
    region.attach(static_cast<uint8_t*>(bytes));
    return true;
}

uint64_t cut_bytes;

void power_lost(void*) {
    std::fprintf(stderr, "firmware: power cut after %llu programmed bytes of the nvm3 area\n",
                 static_cast<unsigned long long>(cut_bytes));
    vexa_sim_halt_with_status(kExitPowerCut);
}

constexpr char kMemoryVariable[] = "VEXA_FIRMWARE_MEMORY_STATE";

// Removes folder once every copy of the pipe's write end has closed: when the process ends, by a
// signal or SIGKILL too. A child of its own that ignores the signals a terminal or a test sends the
// firmware's group, so that it is there to clean up after them.
bool remove_when_process_ends(const std::string& folder, int& keep_fd, std::string& error) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = reason("cannot make the memory state's pipe");
        return false;
    }
    const char* path = folder.c_str();
    const pid_t child = ::fork();
    if (child < 0) {
        error = reason("cannot start the memory state's cleaner");
        return false;
    }
    if (child == 0) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, SIG_IGN);
        // It holds nothing of the firmware's open: a reader of the firmware's output sees its end.
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        ::close_range(3, static_cast<unsigned>(ends[0]) - 1, 0);
        ::close_range(static_cast<unsigned>(ends[0]) + 1, ~0U, 0);
        char byte;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // Only calls that are safe in the child of a process that may have threads.
        ::execl("/bin/rm", "rm", "-rf", "--", path, static_cast<char*>(nullptr));
        ::_exit(1);
    }
    ::close(ends[0]);
    keep_fd = ends[1];
    return true;
}

}  // namespace

bool state_in_memory(std::string& folder, std::string& error) {
    int keep_fd = -1;
    if (const std::optional<std::string> kept = handed_on(kMemoryVariable); kept) {
        const size_t comma = kept->rfind(',');
        folder = kept->substr(0, comma);
        keep_fd = comma == std::string::npos ? -1 : handed_on_fd(kept->substr(comma + 1));
    }
    if (keep_fd < 0) {
        // The machine's memory file system where it has one.
        const char* tmp = std::getenv("TMPDIR");
        std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp != nullptr ? tmp : "/tmp";
        std::string name = base + "/vexa-firmware-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            error = reason("cannot make a memory state folder in " + base);
            return false;
        }
        folder = name;
        if (!remove_when_process_ends(folder, keep_fd, error)) {
            std::filesystem::remove_all(folder);
            return false;
        }
    }
    hand_on_register([folder, keep_fd] {
        hand_on_fd(keep_fd);
        hand_on_value(kMemoryVariable, folder + "," + std::to_string(keep_fd));
    });
    return true;
}

bool state_open(const std::string& folder, std::string& error) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code || !std::filesystem::is_directory(folder, code)) {
        error = "cannot use " + folder + " as the state folder: " + (code ? code.message() : "not a folder");
        return false;
    }
    state = folder;
    return true;
}

const std::string& state_folder() {
    return state;
}

bool state_map_images(std::string& error) {
    const std::string lock_path = state + "/lock";
    lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd < 0) {
        error = reason("cannot open " + lock_path);
        return false;
    }
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "the state folder " + state + " is in use by another firmware (" +
                                           lock_path + " is locked)"
                                     : reason("cannot lock " + lock_path);
        return false;
    }
    for (const Image& image : kImages) {
        if (!map_image(image, error)) return false;
    }
    return true;
}

void power_cut_after(uint64_t bytes) {
    cut_bytes = bytes;
    vexa_chip::FlashRegion& area = vexa_chip::flash_nvm3_area();
    area.on_power_lost(power_lost, nullptr);
    area.arm_power_cut(bytes);
}

}  // namespace vexa_board
