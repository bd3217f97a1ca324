#pragma once

// The key-store backup server: on channel CryptoBackup the host copies the whole key-store area of the
// network processor's flash (offsets 0x0000 to 0x4FFF) as raw bytes, programs raw bytes back and erases
// the area, below the record format. Each command runs in a short-lived worker "CryptoBackup", one at a
// time, taking the key-store lock for its flash work only; a request that comes while one runs is
// answered with Nack once that command's answers are out. Every answer waits at most the link's frame
// timeout: one the link does not take ends its command with an Error line.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CryptoBackupCmd;
enum {
    CryptoBackupCmdRead = 0,          // request: the whole area; answer: one 512-byte data packet
    CryptoBackupCmdWrite = 1,         // program data_size bytes at address, without erasing
    CryptoBackupCmdNwpInit = 2,       // acknowledged only
    CryptoBackupCmdNwpDeinit = 3,     // acknowledged only
    CryptoBackupCmdUserDataWipe = 4,  // erase the area
    CryptoBackupCmdAsk = 5,           // answer: done
    CryptoBackupCmdNack = 6,          // answer: the flash failed, a write was refused, or the server was busy
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFFu,  // answer: unknown command
};

#define CRYPTO_BACKUP_DATA_SIZE 512u
#define CRYPTO_BACKUP_HEAD_SIZE 12u

// Every answer is exactly this, little-endian; a request is the payload of one link transfer.
typedef struct __attribute__((packed)) {
    CryptoBackupCmd cmd;
    uint32_t address;    // flash offset of a Write; 0 in every answer
    uint32_t data_size;  // valid bytes in data
    uint8_t data[CRYPTO_BACKUP_DATA_SIZE];
} CryptoBackupEvent;

#ifdef __cplusplus
static_assert(sizeof(CryptoBackupEvent) == 524, "a backup event is 524 bytes on the wire");
#endif

// The start hook: opens the channel, blocking until the link is synced.
void crypto_backup_server_init(void);

#ifdef __cplusplus
}
#endif
