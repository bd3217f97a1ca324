#pragma once

// The record that describes this firmware's build, filled in at build time from the source-control
// state. Every accessor takes a record of this layout, or NULL for this firmware's own.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERSION_MAGIC 0xBE40

typedef struct {
    uint16_t magic;  // VERSION_MAGIC
    uint8_t major;   // record format version 1.1
    uint8_t minor;
    const char* git_hash;  // short commit hash, 8 hexadecimal digits
    const char* git_branch;
    const char* build_date;  // YYYY-MM-DD
    const char* version;
    uint8_t target;               // hardware target number of the board
    bool build_is_dirty;          // the source tree had uncommitted changes
    const char* firmware_origin;  // "Official" for official builds
    const char* git_origin;       // repository address, without credentials
} Version;

extern const Version version;

const Version* version_get(void);

const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);

#ifdef __cplusplus
}
#endif
