#pragma once
// SChannelValues: one float per colour channel kind (luminance, red, green, blue), each slot
// either unset or holding a value. Used for the per-channel colour adjustments of HDR brighten.
#include "base/ByteStream.h"

struct SChannelValues {
    struct SSlot {
        bool unset = true;
        float value = 0.0f;
    };
    SSlot slots[4]; // ChannelKind 1..4

    void Clear();
    // The value of a kind, 0.0 when unset or when the kind is not 1..4.
    float Get(int kind) const;
    // Sets a kind's value (kinds outside 1..4 are ignored).
    void Set(int kind, float value);
    bool IsSet(int kind) const;

    // A 32-bit count of set slots, then for each set slot in kind order its kind (32-bit) and its
    // value (float).
    void Save(IByteStream& stream) const;
    // Clears, then reads a count and that many (kind, value) pairs; kinds outside 1..4 are ignored.
    void Load(IByteStream& stream);
};
