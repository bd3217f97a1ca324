// The front panel's lines as the tests drive them: the board's buttons and switch contacts pull a line
// low while closed.
#pragma once

#include <cstddef>

#include "vexa_chip_pins.h"
#include "vexa_hal_resources.h"

inline void press(const GpioPin& pin) {
    vexa_chip_pin_drive(pin.type, pin.pin, false);
}

inline void release(const GpioPin& pin) {
    vexa_chip_pin_drive(pin.type, pin.pin, true);
}

// Every input line idle, as the board rests before a hand touches it.
inline void release_all_inputs() {
    for (size_t row = 0; row < input_pins_count; ++row) release(*input_pins[row].gpio);
}
