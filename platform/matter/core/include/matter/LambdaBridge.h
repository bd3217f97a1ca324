#pragma once

// A small, trivially copyable callable that travels by value inside an event.

#include <stdint.h>
#include <string.h>

#include <type_traits>

namespace chip {

class LambdaBridge {
public:
    static constexpr size_t kStorageSize = 16;

    template <class Lambda>
    void Initialize(const Lambda& lambda) {
        // Events are copied byte by byte through the event queue.
        static_assert(std::is_trivially_copyable_v<Lambda>, "the lambda must be trivially copyable");
        static_assert(sizeof(Lambda) <= kStorageSize, "the lambda's captures do not fit");
        static_assert(alignof(Lambda) <= alignof(uint64_t), "the lambda needs a larger alignment");
        memcpy(mStorage, &lambda, sizeof(Lambda));
        mInvoke = [](const uint64_t* storage) { (*reinterpret_cast<const Lambda*>(storage))(); };
    }

    void operator()() const { mInvoke(mStorage); }

private:
    void (*mInvoke)(const uint64_t*);
    uint64_t mStorage[kStorageSize / sizeof(uint64_t)];
};

static_assert(std::is_trivially_copyable_v<LambdaBridge>);

}  // namespace chip
