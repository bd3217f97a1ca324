/* The device-information report: once per boot, as soon as the host has opened channel SlInfo, every
 * device-information pair goes to it as one SlInfoIntercomFrame, the last one marked. Device to host
 * only. */
#ifndef SL_INFO_H
#define SL_INFO_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longer keys and values are cut to this many characters. */
#define SL_INFO_TEXT_MAX 128u

/* One pair: the texts NUL-terminated; bytes after a terminator carry no meaning. */
typedef struct __attribute__((packed)) {
    char key[SL_INFO_TEXT_MAX + 1];
    char value[SL_INFO_TEXT_MAX + 1];
    bool is_last;
} SlInfoIntercomFrame;

#ifdef __cplusplus
static_assert(sizeof(SlInfoIntercomFrame) == 259, "the host reads exactly 259 bytes per pair");
#else
_Static_assert(sizeof(SlInfoIntercomFrame) == 259, "the host reads exactly 259 bytes per pair");
#endif

/* Start hook: sends the report, then returns. Blocks until the link is up and the host has opened the
 * channel (without limit); returns early, having sent what it could, once the link has failed. */
void sl_info_on_system_start(void);

#ifdef __cplusplus
}
#endif

#endif
