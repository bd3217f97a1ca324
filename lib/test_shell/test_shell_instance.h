/* The app of a command whose SDK callbacks carry no context (ble_usart_echo, ble_ibeacon), published
 * for them in one file-level holder. A callback touches the app only inside with(), which runs in one
 * critical section, and the stop clears the holder in one too: once clear() has returned, no callback
 * is still copying into the app or waking its worker, so the app and its thread may be freed. What a
 * callback does inside must be short and never wait: copy its record, set a thread flag. C++ only. */
#ifndef TEST_SHELL_INSTANCE_H
#define TEST_SHELL_INSTANCE_H

#include "core/critical.h"

template <typename App>
class TestShellInstance {
public:
    void publish(App* app) {
        VexaCriticalGuard guard;
        app_ = app;
    }

    void clear() { publish(nullptr); }

    // Runs use(app) unless no app is published; in the SDK's event thread.
    template <typename Use>
    void with(Use use) {
        VexaCriticalGuard guard;
        if (app_ != nullptr) use(app_);
    }

private:
    App* app_ = nullptr;
};

#endif
