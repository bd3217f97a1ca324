#ifndef VEXA_LWIP_ARCH_CC_H
#define VEXA_LWIP_ARCH_CC_H

#include <stdint.h>

#define BYTE_ORDER LITTLE_ENDIAN
#define LWIP_NO_UNISTD_H 1

#ifdef __cplusplus
extern "C" {
#endif
/* Provided by the port: random numbers from the chip's generator, and the diagnostic and assertion
 * sinks, which end in the system log and the crash report. */
uint32_t lwip_port_rand(void);
void lwip_port_diag(const char* format, ...) __attribute__((format(printf, 1, 2)));
void lwip_port_assert(const char* message, const char* file, int line) __attribute__((noreturn));
#ifdef __cplusplus
}
#endif

#define LWIP_RAND() (lwip_port_rand())
#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        lwip_port_diag x;     \
    } while (0)
#define LWIP_PLATFORM_ASSERT(x) lwip_port_assert((x), __FILE__, __LINE__)

#endif
