/*
 * Converts between the names, codes and pixel colours of the four Bayer layouts. All the
 * arithmetic rests on the two parity bits in a code: GetBayerPhase unpacks them, FromPhase packs
 * them, and GetBayerColour adds them to a pixel position.
 */
#include "fits/BayerPattern.h"

#include "base/Text.h"
#include "workspace/ImageNode.h"

namespace {

struct SPatternName {
    BayerPattern pattern;
    const char* name;
};

// The order must follow the enum values, because GetBayerPatternName uses the code as an index.
constexpr SPatternName kNames[] = {
    {bayerGBRG, "GBRG"},
    {bayerBGGR, "BGGR"},
    {bayerRGGB, "RGGB"},
    {bayerGRBG, "GRBG"},
};

BayerPattern FromPhase(int x, int y) {
    return BayerPattern((x & 1) + 2 * (y & 1));
}

} // namespace

SBayerPhase GetBayerPhase(BayerPattern pattern) {
    return SBayerPhase{int(pattern) & 1, (int(pattern) >> 1) & 1};
}

bool IsBayerPattern(int32_t value) {
    return value >= bayerGBRG && value <= bayerGRBG;
}

bool ParseBayerPattern(const CString& text, BayerPattern& pattern) {
    const CString trimmed = Trim(text);
    for (const SPatternName& entry : kNames) {
        if (trimmed.EqualsNoCase(entry.name)) {
            pattern = entry.pattern;
            return true;
        }
    }
    return false;
}

const char* GetBayerPatternName(BayerPattern pattern) {
    return IsBayerPattern(pattern) ? kNames[pattern].name : "";
}

// For RGGB, code 2, the phase is (0, 1). Pixel (0, 0) becomes column 0, row 1, which is red; pixel
// (1, 0) becomes column 1, row 1, which is green.
int GetBayerColour(BayerPattern pattern, int x, int y) {
    const SBayerPhase phase = GetBayerPhase(pattern);
    const int column = (x + phase.x) & 1;
    const int row = (y + phase.y) & 1;
    if (column == row) return channelGreen;
    return row == 0 ? channelBlue : channelRed;
}

// Tries each layout against the four colours; without a match, `pattern` keeps its old value.
bool MakeBayerPattern(int colour00, int colour10, int colour01, int colour11, BayerPattern& pattern) {
    for (const SPatternName& entry : kNames) {
        const BayerPattern p = entry.pattern;
        if (GetBayerColour(p, 0, 0) == colour00 && GetBayerColour(p, 1, 0) == colour10 &&
            GetBayerColour(p, 0, 1) == colour01 && GetBayerColour(p, 1, 1) == colour11) {
            pattern = p;
            return true;
        }
    }
    return false;
}

// Only the parity of an offset matters: RGGB moved by one column goes from phase (0, 1) to (1, 1),
// which is GRBG.
BayerPattern ShiftBayerPattern(BayerPattern pattern, int xOffset, int yOffset) {
    const SBayerPhase phase = GetBayerPhase(pattern);
    return FromPhase(phase.x + (xOffset & 1), phase.y + (yOffset & 1));
}

BayerPattern FlipBayerPatternRows(BayerPattern pattern, int height) {
    // Row r comes from row height - 1 - r, of the other parity when the height is even.
    return (height & 1) ? pattern : ShiftBayerPattern(pattern, 0, 1);
}
