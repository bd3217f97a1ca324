/* The owner of the serial ports: the thread "SerialControlDriver" hands out each port to one user at a
 * time and routes the log to a port of the system's choosing. Every change of ownership or of the
 * log's port happens in that thread, one request at a time. All requests block until answered and are
 * for threads only: never from an interrupt or from the owner thread itself. */
#ifndef VEXA_HAL_SERIAL_CONTROL_H
#define VEXA_HAL_SERIAL_CONTROL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/api_lock.h"
#include "vexa_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t VexaHalSerialControlMessageType;
enum {
    VexaHalSerialControlMessageTypeStop = 0,
    VexaHalSerialControlMessageTypeAcquire = 1,
    VexaHalSerialControlMessageTypeRelease = 2,
    VexaHalSerialControlMessageTypeIsInUse = 3,
    VexaHalSerialControlMessageTypeLogging = 4,
};

/* A request on the owner's queue. input and output point into the requester's stack, which stays valid
 * because the requester waits for api_lock. */
typedef struct {
    VexaHalSerialControlMessageType type;
    VexaApiLock api_lock; /* may be NULL */
    void* input;
    void* output;
} VexaHalSerialControlMessage;

typedef struct {
    VexaHalSerialId id;
    uint32_t baud_rate;
} VexaHalSerialControlMessageInputLogging;

/* Creates the owner and starts its thread; the log has no port yet. Once, in the "Init" thread, before
 * any port is used; a second call crashes. */
void vexa_hal_serial_control_init(void);

/* Takes a port for good or until released. Returns its handle, or NULL when somebody holds it. A log
 * writing to that port is detached first and the port left de-initialised: the new owner initialises
 * it. Crashes before vexa_hal_serial_control_init and for an id of VexaHalSerialIdMax or more. */
VexaHalSerialHandle* vexa_hal_serial_control_acquire(VexaHalSerialId id);

/* Gives an initialised port back; it is de-initialised, and the log returns to it when it is the log's
 * configured port. Releasing a port nobody holds crashes. */
void vexa_hal_serial_control_release(VexaHalSerialHandle* handle);

/* Whether somebody holds the port. Crashes for an id of VexaHalSerialIdMax or more. */
bool vexa_hal_serial_control_is_in_use(VexaHalSerialId id);

/* Chooses the log's port and rate; VexaHalSerialIdMax switches the log's serial output off. A port in
 * use is remembered: the log writes there once it is released. Crashes for an id above 3 and a rate
 * outside 9,600 to 4,000,000 (also when off); does nothing before vexa_hal_serial_control_init. */
void vexa_hal_serial_control_set_logging_config(VexaHalSerialId id, uint32_t baud_rate);

/* The log's output handler: writes the bytes to the port in context, polled and without time limit, in
 * the thread that logs. */
void vexa_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context);

#ifdef __cplusplus
}
#endif

#endif
