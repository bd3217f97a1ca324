/* The front panel's devices, buttons and switch positions, shared by the input service and the board's
 * input pin table. */
#ifndef INPUT_TYPES_H
#define INPUT_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t InputDevice;
enum {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
    InputDeviceMAX = 3,
};

typedef uint8_t InputButton;
enum {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
    InputButtonMAX = 3,
};

typedef uint8_t InputSwitchPosition;
enum {
    InputSwitchPositionVaxo = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
};

#ifdef __cplusplus
}
#endif

#endif
