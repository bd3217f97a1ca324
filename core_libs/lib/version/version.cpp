#include "version.h"

#include "version_build.h"

extern "C" {

const Version version = {
    VERSION_MAGIC,
    1,
    1,
    VERSION_BUILD_GIT_HASH,
    VERSION_BUILD_GIT_BRANCH,
    VERSION_BUILD_DATE,
    VERSION_BUILD_VERSION,
    VERSION_BUILD_TARGET,
    VERSION_BUILD_IS_DIRTY,
    VERSION_BUILD_FIRMWARE_ORIGIN,
    VERSION_BUILD_GIT_ORIGIN,
};

const Version* version_get(void) {
    return &version;
}

static const Version* record_or_own(const Version* v) {
    return v != nullptr ? v : &version;
}

const char* version_get_githash(const Version* v) {
    return record_or_own(v)->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return record_or_own(v)->git_branch;
}

const char* version_get_builddate(const Version* v) {
    return record_or_own(v)->build_date;
}

const char* version_get_version(const Version* v) {
    return record_or_own(v)->version;
}

uint8_t version_get_target(const Version* v) {
    return record_or_own(v)->target;
}

bool version_get_dirty_flag(const Version* v) {
    return record_or_own(v)->build_is_dirty;
}

const char* version_get_firmware_origin(const Version* v) {
    return record_or_own(v)->firmware_origin;
}

const char* version_get_git_origin(const Version* v) {
    return record_or_own(v)->git_origin;
}

}  // extern "C"
