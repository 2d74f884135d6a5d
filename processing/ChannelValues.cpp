/*
 * Keeps optional floats in slots indexed by kind - 1 and streams the set ones as counted pairs,
 * which Load passes back through Set.
 */
#include "processing/ChannelValues.h"

namespace {
bool ValidKind(int kind) {
    return kind >= 1 && kind <= 4;
}
} // namespace

void SChannelValues::Clear() {
    for (SSlot& slot : slots)
        slot = SSlot();
}

float SChannelValues::Get(int kind) const {
    // An unset slot and a stored 0.0 look alike here; IsSet tells them apart.
    if (!ValidKind(kind) || slots[kind - 1].unset) return 0.0f;
    return slots[kind - 1].value;
}

void SChannelValues::Set(int kind, float value) {
    if (!ValidKind(kind)) return;
    slots[kind - 1].unset = false;
    slots[kind - 1].value = value;
}

bool SChannelValues::IsSet(int kind) const {
    return ValidKind(kind) && !slots[kind - 1].unset;
}

void SChannelValues::Save(IByteStream& stream) const {
    // Counted beforehand because Load needs the number first: kinds 2 and 4 set give 4 + 2 * 8 =
    // 20 bytes.
    int32_t count = 0;
    for (const SSlot& slot : slots)
        if (!slot.unset) ++count;
    WriteInt32(stream, count);
    for (int kind = 1; kind <= 4; ++kind) {
        if (slots[kind - 1].unset) continue;
        WriteInt32(stream, kind);
        WriteFloat(stream, slots[kind - 1].value);
    }
}

void SChannelValues::Load(IByteStream& stream) {
    Clear();
    const int32_t count = ReadInt32(stream);
    // Each pair takes 8 bytes; a count beyond the stream fails at the first missing pair.
    for (int32_t i = 0; i < count; ++i) {
        // Both fields are read before Set checks the kind, so an ignored pair doesn't shift later
        // ones; a repeated kind keeps its last value.
        const int32_t kind = ReadInt32(stream);
        const float value = ReadFloat(stream);
        Set(kind, value);
    }
}
