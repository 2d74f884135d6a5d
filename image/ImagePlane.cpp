/*
 * Allocates image planes and runs the per-pixel operations that lead from source planes to a
 * destination: copying, adding a signed delta, applying a level curve and converting floats to
 * words. Copies and the level curve size the destination through PrepareDestination, which keeps a
 * plane that already fits. The signed delta gives a separate destination new storage, and the
 * float conversion demands one of the right size. Sizes are settled before the first pixel is
 * written, so the loops run without bounds checks.
 */
#include "image/ImagePlane.h"

#include <cstring>
#include <new>

#include "base/Exception.h"
#include "base/Parallel.h"

// Drops the old pointer without releasing it, so a plane that owns pixels has to be freed first,
// as the callers here do. Ownership is set only at the end: if this throws, the plane owns nothing
// and its pixel pointer is null.
template <class T> void TImagePlane<T>::Allocate(const CString& newId, int newWidth, int newHeight) {
    id = newId;
    width = newWidth;
    height = newHeight;
    pixels = nullptr;
    owns = false;
    // Both factors are 32-bit, so the product cannot overflow in 64 bits; the limit keeps every
    // index and every byte count of the plane in range.
    const int64_t count = int64_t(newWidth) * int64_t(newHeight);
    // The signs are tested separately because two negative sizes have a positive product, such as
    // -2 x -3 = 6.
    if (newWidth < 0 || newHeight < 0 || count > kMaxPlanePixels) ThrowOutOfMemory();
    if (count > 0) {
        pixels = AllocateRecyclable<T>(size_t(count));
        if (!pixels) ThrowOutOfMemory();
    }
    owns = true;
}

// The body of Allocate is visible only here, so other files link against these two instantiations.
template struct TImagePlane<uint16_t>;
template struct TImagePlane<float>;

namespace {

[[noreturn]] void ThrowSizeMismatch() {
    ThrowMessage("Image planes differ in size.");
}

// Width and height of a source plane, 0 x 0 when it is empty.
template <class T> void SourceSize(const TImagePlane<T>& source, int& width, int& height) {
    if (source.IsEmpty()) {
        width = height = 0;
    } else {
        width = source.width;
        height = source.height;
    }
}

// Re-allocates the destination to the given size unless it already has it; a re-allocated
// destination takes an empty id and the given scale.
template <class T>
void PrepareDestination(TImagePlane<T>& destination, int width, int height, float scaleX, float scaleY) {
    if (destination.width == width && destination.height == height) return;
    destination.Free();
    destination.Allocate(CString(), width, height);
    destination.scaleX = scaleX;
    destination.scaleY = scaleY;
}

template <class T> void CopyPixels(const TImagePlane<T>& source, TImagePlane<T>& destination) {
    int width, height;
    SourceSize(source, width, height);
    PrepareDestination(destination, width, height, source.scaleX, source.scaleY);
    const int64_t count = int64_t(width) * height;
    // Copying a plane onto itself ends here, as memcpy must not be given overlapping memory.
    if (count == 0 || destination.pixels == source.pixels) return;
    std::memcpy(destination.pixels, source.pixels, size_t(count) * sizeof(T));
}

bool SameSize(const CImagePlane16& a, const CImagePlane16& b) {
    return a.width == b.width && a.height == b.height;
}

} // namespace

void CopyPlane(const CImagePlane16& source, CImagePlane16& destination) {
    CopyPixels(source, destination);
}

void CopyPlane(const CImagePlaneFloat& source, CImagePlaneFloat& destination) {
    CopyPixels(source, destination);
}

void AddSignedDelta(const CImagePlane16& source, const CImagePlane16& delta, CImagePlane16& destination) {
    int width, height;
    SourceSize(source, width, height);
    const bool inPlace = &destination == &source || &destination == &delta;
    // The check comes before the destination is freed, so a mismatch leaves it as it was. An empty
    // source needs no matching delta.
    if (width > 0 && (!SameSize(source, delta) || delta.IsEmpty())) ThrowSizeMismatch();
    if (inPlace) {
        if (width == 0) return;
    } else {
        // Only a destination that is neither operand may be freed; in place, this would release
        // the pixels about to be read.
        destination.Free();
        destination.Allocate(CString(), width, height);
        destination.scaleX = source.scaleX;
        destination.scaleY = source.scaleY;
    }
    const uint16_t* s = source.pixels;
    const uint16_t* d = delta.pixels;
    uint16_t* out = destination.pixels;
    uint16_t* const end = out + int64_t(width) * height;
    for (; out != end; ++s, ++d, ++out) {
        // The delta word is read as two's complement: 65535 means -1, so 100 becomes 99. Sums
        // range from -32768 to 98302 and need 32 bits before they are clamped to a word.
        const int32_t sum = int32_t(*s) + int32_t(int16_t(*d));
        *out = uint16_t(sum < 0 ? 0 : (sum > 65535 ? 65535 : sum));
    }
}

void ApplyLevelCurve(const CImagePlane16& source, const SLevelCurve& curve, CImagePlane16& destination) {
    int width, height;
    SourceSize(source, width, height);
    PrepareDestination(destination, width, height, source.scaleX, source.scaleY);
    const float scaledGain = kWordScale * curve.gain;
    const uint16_t* s = source.pixels;
    uint16_t* out = destination.pixels;
    uint16_t* const end = out + int64_t(width) * height;
    for (; out != end; ++s, ++out) {
        // Works in units of full scale, so black point and knee are fractions. Each pixel is read
        // before its result is written, which lets source and destination be the same plane.
        const float x = float(*s) / kWordScale - curve.blackPoint;
        if (x < 0.0f) {
            *out = 0;
            continue;
        }
        // The curve rises steeply and flattens towards the gain: with gain 1 and knee 0.25, x =
        // 0.25 gives half of full scale. A larger gain can exceed a word, hence the cap before the
        // conversion.
        const float y = scaledGain * x / (x + curve.knee);
        *out = y > 65535.0f ? uint16_t(65535) : TruncateToWord(y);
    }
}

void FloatToWord(const CImagePlaneFloat& source, CImagePlane16& destination) {
    // An empty source returns before the size check and leaves the destination untouched, whatever
    // its size.
    if (source.IsEmpty()) return;
    if (destination.IsEmpty() || destination.width != source.width || destination.height != source.height)
        ThrowSizeMismatch();
    const float* s = source.pixels;
    uint16_t* out = destination.pixels;
    const int64_t count = source.GetPixelCount();
    // Each pixel on its own: any split of the rows gives the same words.
#pragma omp parallel for schedule(static) if (UseParallelLoop(count))
    for (int64_t i = 0; i < count; ++i)
        out[i] = TruncateToWord(s[i] * kWordScale);
}
