/* The nvm3 object store: objects by 20-bit key, each a data object (0 to 4092 bytes) or a 32-bit
 * counter, kept in the M4's flash whose writes and erases are commands to the network processor.
 * Every operation is atomic under a power cut: after a reset an object holds the value of the last
 * call that returned ECODE_NVM3_OK for it, or the value of a call the cut interrupted, never a mix.
 *
 * Tasks only, never interrupts. Every call runs its whole body between one nvm3_lockBegin and one
 * nvm3_lockEnd (nvm3_lock.h) and calls nothing of nvm3 inside. Writes and erases block the caller while
 * the flash works; reads of an open store need no network processor. On any error, outputs and the
 * stored objects are unchanged. */
#ifndef NVM3_H
#define NVM3_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Ecode_t;
typedef uint32_t nvm3_ObjectKey_t;

#define ECODE_NVM3_OK ((Ecode_t)0)
#define ECODE_NVM3_ERR_BASE ((Ecode_t)0xF0000000u)
#define ECODE_NVM3_ERR_PARAMETER (ECODE_NVM3_ERR_BASE | 0x01u)
#define ECODE_NVM3_ERR_NOT_OPENED (ECODE_NVM3_ERR_BASE | 0x02u)
#define ECODE_NVM3_ERR_KEY_INVALID (ECODE_NVM3_ERR_BASE | 0x03u)
#define ECODE_NVM3_ERR_KEY_NOT_FOUND (ECODE_NVM3_ERR_BASE | 0x04u)
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA (ECODE_NVM3_ERR_BASE | 0x05u)
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER (ECODE_NVM3_ERR_BASE | 0x06u)
#define ECODE_NVM3_ERR_READ_DATA_SIZE (ECODE_NVM3_ERR_BASE | 0x07u)
#define ECODE_NVM3_ERR_WRITE_DATA_SIZE (ECODE_NVM3_ERR_BASE | 0x08u)
#define ECODE_NVM3_ERR_STORAGE_FULL (ECODE_NVM3_ERR_BASE | 0x09u)
#define ECODE_NVM3_ERR_WRITE_FAILED (ECODE_NVM3_ERR_BASE | 0x0Au)
#define ECODE_NVM3_ERR_ERASE_FAILED (ECODE_NVM3_ERR_BASE | 0x0Bu)
#define ECODE_NVM3_ERR_READ_FAILED (ECODE_NVM3_ERR_BASE | 0x0Cu)

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

#define NVM3_KEY_MIN 0u
#define NVM3_KEY_MAX 0xFFFFFu
#define NVM3_MAX_OBJECT_SIZE 4092u

/* An instance of the store. Only the default one exists (nvm3_default.h). */
typedef struct nvm3_Handle {
    uint32_t instance; /* the store's own tag; callers never read it */
} nvm3_Handle_t;

/* How an instance is laid out. */
typedef struct {
    uint32_t nvmAdr;        /* first byte of its flash */
    size_t nvmSize;         /* bytes of flash, whole 4096-byte pages */
    size_t cacheEntryCount; /* lookup cache entries (every object is indexed here regardless) */
    size_t maxObjectSize;   /* largest data object */
    size_t repackHeadroom;  /* room kept by user repacks; nothing repacks by hand here */
} nvm3_Init_t;

/* Type (NVM3_OBJECTTYPE_*) and size (a data object's length, 4 for a counter). KEY_NOT_FOUND. */
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len);
/* The first len bytes of a data object. KEY_NOT_FOUND, OBJECT_IS_NOT_DATA, READ_DATA_SIZE (len above
 * its size). */
Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len);
/* len bytes from ofs; READ_DATA_SIZE when ofs + len exceeds its size. */
Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len);
/* Creates or replaces a data object, whatever kind the key held. WRITE_DATA_SIZE, STORAGE_FULL,
 * WRITE_FAILED, ERASE_FAILED. */
Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len);
/* A counter's value. KEY_NOT_FOUND, OBJECT_IS_NOT_A_COUNTER. */
Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value);
/* Creates or replaces a counter, whatever kind the key held. Write errors as nvm3_writeData. */
Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value);
/* Adds 1 (modulo 2^32) to an existing counter; newValue may be NULL. KEY_NOT_FOUND,
 * OBJECT_IS_NOT_A_COUNTER, write errors. */
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue);
/* Removes an object; KEY_NOT_FOUND (nothing written), write errors. */
Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key);
/* Removes every object, atomically. Write errors. */
Ecode_t nvm3_eraseAll(nvm3_Handle_t* h);

/* Checks shared by every call, in this order: a handle other than the default gives PARAMETER; before
 * nvm3_initDefault, NOT_OPENED; a key above NVM3_KEY_MAX, KEY_INVALID; a NULL output (newValue
 * excepted) or a NULL value with a non-zero length, PARAMETER. */

#ifdef __cplusplus
}
#endif

#endif
