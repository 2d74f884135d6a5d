#pragma once
// Small monochrome star frames for the tests that run the whole pipeline: "f0.fts" .. "f<n-1>.fts",
// one star field seen with small shifts and turns, so every frame aligns in milliseconds.
#include <string>

#include "fits/FitsWriter.h"
#include "tests/fixtures/StarField.h"

constexpr int kStarFrameCount = 8;
constexpr int kStarFrameSize = 96;

inline void WriteStarFrames(const std::string& folder) {
    for (int i = 0; i < kStarFrameCount; ++i) {
        SStarFieldOptions options;
        options.width = options.height = kStarFrameSize;
        options.starCount = 30;
        options.seed = 7;
        options.noiseSeed = uint32_t(100 + i);
        options.skyWidth = options.skyHeight = 140.0f;
        options.shiftX = float(i % 3) * 2.5f - 2.0f;
        options.shiftY = float(i % 4) * 1.5f - 2.0f;
        options.rotation = float(i) * 0.01f;
        const SStarField field = GenerateStarField(options);
        CFitsWriter(16, kStarFrameSize, kStarFrameSize)
            .SetWordSamples(field.plane.pixels, field.plane.GetPixelCount())
            .AddReal("EXPTIME", 30.0)
            .WriteFile(CString(folder + "f" + std::to_string(i) + ".fts"));
    }
}

inline std::string StarFramePath(const std::string& folder, int index) {
    return folder + "f" + std::to_string(index) + ".fts";
}
