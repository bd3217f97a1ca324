#pragma once

// Views of byte buffers. A span's size can be reduced to what a callee wrote into it.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "matter/CHIPError.h"

namespace chip {

template <class T>
class Span {
public:
    constexpr Span() = default;
    constexpr Span(T* data, size_t size) : mData(size == 0 ? nullptr : data), mSize(size) {}
    template <size_t N>
    constexpr Span(T (&array)[N]) : mData(array), mSize(N) {}
    template <class U, typename = decltype(static_cast<T*>(static_cast<U*>(nullptr)))>
    constexpr Span(const Span<U>& other) : mData(other.data()), mSize(other.size()) {}

    constexpr T* data() const { return mData; }
    constexpr size_t size() const { return mSize; }
    constexpr bool empty() const { return mSize == 0; }
    constexpr T* begin() const { return mData; }
    constexpr T* end() const { return mData + mSize; }
    T& operator[](size_t index) const { return mData[index]; }

    Span SubSpan(size_t offset, size_t length) const { return Span(mData + offset, length); }
    Span SubSpan(size_t offset) const { return Span(mData + offset, mSize - offset); }

    // Shrinks the view; a larger size is a programming error and keeps the old size.
    void reduce_size(size_t size) {
        if (size <= mSize) mSize = size;
    }

    bool data_equal(const Span<const T>& other) const {
        return mSize == other.size() && (mSize == 0 || memcmp(mData, other.data(), mSize * sizeof(T)) == 0);
    }

private:
    T* mData = nullptr;
    size_t mSize = 0;
};

// A span of exactly N elements.
template <class T, size_t N>
class FixedSpan {
public:
    constexpr FixedSpan() = default;
    constexpr explicit FixedSpan(T* data) : mData(data) {}
    template <class U, typename = decltype(static_cast<T*>(static_cast<U*>(nullptr)))>
    constexpr FixedSpan(U (&array)[N]) : mData(array) {}
    constexpr T* data() const { return mData; }
    constexpr size_t size() const { return N; }
    operator Span<T>() const { return Span<T>(mData, N); }

private:
    T* mData = nullptr;
};

using ByteSpan = Span<const uint8_t>;
using MutableByteSpan = Span<uint8_t>;
using CharSpan = Span<const char>;
using MutableCharSpan = Span<char>;
template <size_t N>
using FixedByteSpan = FixedSpan<const uint8_t, N>;

// Copies the bytes of from into to and trims to to their length; BUFFER_TOO_SMALL leaves to untouched.
inline CHIP_ERROR CopySpanToMutableSpan(ByteSpan from, MutableByteSpan& to) {
    if (from.size() > to.size()) return CHIP_ERROR_BUFFER_TOO_SMALL;
    if (!from.empty()) memcpy(to.data(), from.data(), from.size());
    to.reduce_size(from.size());
    return CHIP_NO_ERROR;
}

inline CHIP_ERROR CopyCharSpanToMutableCharSpan(CharSpan from, MutableCharSpan& to) {
    if (from.size() > to.size()) return CHIP_ERROR_BUFFER_TOO_SMALL;
    if (!from.empty()) memcpy(to.data(), from.data(), from.size());
    to.reduce_size(from.size());
    return CHIP_NO_ERROR;
}

}  // namespace chip
