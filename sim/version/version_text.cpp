#include <cstdio>

#include "version.h"
#include "vexa_version_text.h"

namespace vexa_sim {

std::string version_text(const char* program) {
    const Version* record = version_get();
    const char* git_origin = version_get_git_origin(record);
    char format[32];
    std::snprintf(format, sizeof(format), "%u.%u (magic 0x%04X)", record->major, record->minor,
                  record->magic);
    std::string text = std::string(program) + " " + version_get_version(record) + "\n";
    const auto line = [&text](const char* key, const std::string& value) {
        text += std::string(key) + ": " + value + "\n";
    };
    line("commit", version_get_githash(record));
    line("dirty", version_get_dirty_flag(record) ? "yes" : "no");
    line("branch", version_get_gitbranch(record));
    line("build date", version_get_builddate(record));
    line("target", std::to_string(version_get_target(record)));
    line("firmware origin", version_get_firmware_origin(record));
    line("git origin", *git_origin != '\0' ? git_origin : "(none)");
    line("record format", format);
    return text;
}

}  // namespace vexa_sim
