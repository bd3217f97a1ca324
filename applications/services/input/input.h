/* The input service: the front panel's buttons, mode switch and rotary encoder as events, published on
 * record "input_events" and forwarded to the host. */
#ifndef INPUT_H
#define INPUT_H

#include <stdint.h>

#include "input_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t InputAction;
enum {
    InputActionPress = 0,
    InputActionRelease = 1,
};

typedef uint8_t InputButtonMask;
enum {
    InputButtonMaskOk = 1,
    InputButtonMaskBack = 2,
    InputButtonMaskStart = 4,
};

/* One event (4 bytes, little-endian; also the payload of the Input channel to the host). */
typedef struct __attribute__((packed)) {
    InputDevice device;
    uint8_t padding;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            InputButton button;
            InputAction action;
        };
        InputSwitchPosition switch_position;
        int16_t encoder_delta;
    };
} InputCommonEvent;

typedef struct {
    InputButtonMask buttons;             /* bits of the buttons held now */
    InputSwitchPosition switch_position; /* 0 until the first switch event */
} InputAbsoluteState;

typedef struct Input Input;

/* The service entry ("InputSrv"). */
int32_t input_srv(void* p);

/* The current buttons and switch position. Any thread; a NULL instance crashes. */
InputAbsoluteState input_get_absolute_state(Input* instance);

#ifdef __cplusplus
}
#endif

#endif
