#include "core/record.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/event_flag.h"
#include "core/mutex.h"

// Bit of a record's event flag that says it was created; never cleared.
#define VEXA_RECORD_CREATED 1U

// A dozen records in this system: a small fixed table keeps every chain short.
#define VEXA_RECORD_BUCKETS 16U

struct VexaRecordData {
    VexaEventFlag* flags;
    void* data;
    size_t holders_count;  // opens minus closes; bookkeeping only
};

struct VexaRecordEntry {
    char* name;  // the registry's own copy
    VexaRecordData record;
    VexaRecordEntry* next;
};

struct VexaRecord {
    VexaMutex* mutex;  // guards the table and the counts, never held while waiting for a record
    VexaRecordEntry* records[VEXA_RECORD_BUCKETS];
};

namespace {

VexaRecord* vexa_record = nullptr;

// FNV-1a.
uint32_t record_hash(const char* name) {
    uint32_t hash = 2166136261U;
    for (const char* c = name; *c; c++) {
        hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619U;
    }
    return hash;
}

VexaRecordEntry** record_bucket(const char* name) {
    return &vexa_record->records[record_hash(name) % VEXA_RECORD_BUCKETS];
}

VexaRecordData* record_find(const char* name) {
    for (VexaRecordEntry* entry = *record_bucket(name); entry; entry = entry->next) {
        if (strcmp(entry->name, name) == 0) {
            return &entry->record;
        }
    }
    return nullptr;
}

// A placeholder (no data, not created) when the name is new. Entries are never freed, so the record
// stays valid for waiters outside the lock.
VexaRecordData* record_find_or_create(const char* name) {
    VexaRecordData* found = record_find(name);
    if (found) {
        return found;
    }
    VexaRecordEntry* entry = static_cast<VexaRecordEntry*>(calloc(1, sizeof(VexaRecordEntry)));
    entry->name = strdup(name);
    entry->record.flags = vexa_event_flag_alloc();
    VexaRecordEntry** bucket = record_bucket(name);
    entry->next = *bucket;
    *bucket = entry;
    return &entry->record;
}

void record_check(const char* name) {
    vexa_check(vexa_record);
    vexa_check(name);
}

void record_lock(void) {
    vexa_check(vexa_mutex_acquire(vexa_record->mutex, VexaWaitForever) == VexaStatusOk);
}

void record_unlock(void) {
    vexa_check(vexa_mutex_release(vexa_record->mutex) == VexaStatusOk);
}

}  // namespace

void vexa_record_init(void) {
    vexa_check(vexa_record == nullptr);
    vexa_record = static_cast<VexaRecord*>(calloc(1, sizeof(VexaRecord)));
    vexa_record->mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
}

void vexa_record_create(const char* name, void* data) {
    record_check(name);
    record_lock();
    VexaRecordData* record = record_find_or_create(name);
    vexa_check(record->data == nullptr);
    record->data = data;
    vexa_event_flag_set(record->flags, VEXA_RECORD_CREATED);
    record_unlock();
}

void* vexa_record_open(const char* name) {
    record_check(name);
    record_lock();
    VexaRecordData* record = record_find_or_create(name);
    record->holders_count++;
    record_unlock();

    uint32_t result = vexa_event_flag_wait(record->flags, VEXA_RECORD_CREATED,
                                           VexaFlagWaitAny | VexaFlagNoClear, VexaWaitForever);
    vexa_check(result == VEXA_RECORD_CREATED);
    return record->data;
}

void vexa_record_close(const char* name) {
    record_check(name);
    record_lock();
    VexaRecordData* record = record_find(name);
    vexa_check(record);
    record->holders_count--;
    record_unlock();
}
