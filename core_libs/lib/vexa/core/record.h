#pragma once

// The meeting point of services: a service publishes a pointer to its object under a fixed name and any
// thread obtains it by name, waiting until it exists, so start order does not matter. A record may hold
// NULL and serve as a readiness marker. Records are never destroyed. Threads only.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates the registry; once, before the scheduler starts (vexa_init does it).
void vexa_record_init(void);

// Stores data under name and wakes every thread waiting to open it. A record that already holds
// non-NULL data crashes.
void vexa_record_create(const char* name, void* data);

// Counts a holder, then waits without a timeout until the record is created. Returns its data (NULL for
// a marker).
void* vexa_record_open(const char* name);

// Drops a holder; the name must have been created or opened before.
void vexa_record_close(const char* name);

#ifdef __cplusplus
}
#endif
