/* The NVM service: the system's persistent objects, a thin thread-safe layer over nvm3's default
 * instance. Open record "nvm" for the instance; it exists once the store is open, which needs the
 * network processor started (record "wifi"). Any thread may call; each call is one nvm3 operation under
 * the service's lock (waiting without limit for other threads' operations) and returns true exactly
 * when nvm3 succeeded. Failures are not logged here. Never call from inside an nvm3 operation.
 *
 * Keys are 20-bit nvm3 keys; an object is data (0 to 4092 bytes) or a 32-bit counter. The one list of
 * keys the system uses is the key plan of the storage design. A NULL instance, or a NULL buffer or value
 * where the call needs one, crashes (vexa_check). */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Nvm Nvm;

/* True for a data or counter object; its size in bytes goes to *size (may be NULL), which a miss leaves
 * untouched. */
bool nvm_exists(Nvm* nvm, uint32_t key, size_t* size);
/* The first len bytes of a data object (len at most its size). */
bool nvm_read(Nvm* nvm, uint32_t key, void* data, size_t len);
/* len bytes of a data object from byte offset. */
bool nvm_read_partial(Nvm* nvm, uint32_t key, void* data, size_t offset, size_t len);
/* Creates or replaces a data object, whatever kind the key held. */
bool nvm_write(Nvm* nvm, uint32_t key, const void* data, size_t len);
bool nvm_read_counter(Nvm* nvm, uint32_t key, uint32_t* value);
/* Creates or replaces a counter object, whatever kind the key held. */
bool nvm_write_counter(Nvm* nvm, uint32_t key, uint32_t value);
/* Adds 1 to an existing counter and stores the new value in *value. */
bool nvm_increment_counter(Nvm* nvm, uint32_t key, uint32_t* value);
bool nvm_delete(Nvm* nvm, uint32_t key);
/* Removes every object of every user. */
bool nvm_erase_all(Nvm* nvm);

/* Start hook: waits for record "wifi", opens the store (a failure stops the system) and creates record
 * "nvm". Once, in its own thread. */
void nvm_on_system_start(void);

#ifdef __cplusplus
}
#endif
