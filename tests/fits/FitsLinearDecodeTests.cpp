/*
 * Checks DecodeLinearSamples pixel by pixel against a slow reference kept apart from the fast
 * loops. A table row supplies a formula for the samples, and for several plane sizes the test
 * turns it into two forms of the same data: doubles for the reference and big-endian bytes for the
 * decoder. The doubles are first rounded to the sample type, which keeps the two forms equal. The
 * reference result is in file order, so one result serves both kernels and both row directions.
 * The formulas depend on nothing but index and count, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "fits/FitsHeader.h"
#include "fits/FitsLinearDecode.h"

// The fast decoding loops against the rules written out plainly: two passes of one sample at a
// time in double precision, as the decoder of these sample types once was.
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint16_t ReferenceTruncate(double y) {
    // The condition is negated so that NaN, which fails both comparisons, also gives 0. It has to
    // come before the cast, since converting a double beyond the integer's range is undefined.
    // What passes is cut towards zero and wraps to its low 16 bits: 65536.0 gives 0 and -5.0 gives
    // 65531.
    if (!(y >= -2147483648.0 && y < 2147483648.0)) return 0; // NaN and beyond 32 bits
    return uint16_t(int64_t(y) & 0xFFFF);
}

std::vector<uint16_t> ReferenceDecode(const std::vector<double>& stored, int code, double zero,
                                      double scale) {
    // Spreads bytes over 16 bits: 255 x 257 = 65535. The factor applies after BZERO and BSCALE, so
    // with BZERO -128 a stored 20 becomes -108 x 257 = -27756.
    const double unit = code == sampleInt8 ? 257.0 : 1.0;
    const bool isFloat = code == sampleFloat32 || code == sampleFloat64;
    // The start values also bound the limits: the minimum cannot end above 1e8, nor the maximum
    // below 0. A plane of -70000 alone therefore has a range of 70000, takes the last formula and
    // decodes to 0.
    double minimum = 1.0e8, maximum = 0.0;
    for (double s : stored) {
        const double v = (zero + scale * s) * unit;
        // Non-finite values leave the limits alone but still get a pixel in the second pass, where
        // truncation makes it 0. With BSCALE 1e306 a byte of 1 becomes 2.57e308, more than a
        // double holds, so only zero bytes count here.
        if (!std::isfinite(v)) continue;
        if (v < minimum) minimum = v;
        if (v > maximum) maximum = v;
    }
    double range = maximum - minimum;
    if (range == 0.0) range = 1.0;
    std::vector<uint16_t> out;
    for (double s : stored) {
        const double v = (zero + scale * s) * unit;
        double y;
        // The order matters: a float plane within 0 .. 1 also meets the second condition, which
        // would leave only zeros and ones. Here 0.5 gives 32767.5 and then 32767. A small range is
        // moved without scaling: with a minimum of -5, the value 100 gives 105, and with no
        // negative value the maximum lands on kWordScale.
        if (isFloat && minimum >= 0.0 && maximum <= 1.0)
            y = 65535.0 * v;
        else if (minimum >= 0.0 && maximum < 65536.0)
            y = v;
        else if (range < 65536.0)
            y = v - (minimum < 0.0 ? minimum : maximum - double(kWordScale));
        else
            y = double(kWordScale) * (v - minimum) / range;
        out.push_back(ReferenceTruncate(y));
    }
    return out;
}

// The stored value as the sample type holds it, and its big-endian bytes.
double Representable(double value, int code) {
    // The reference must see the number that the bytes carry: 0.1 in a float plane is really
    // 0.10000000149. Integer samples must already lie in the range of their type, because the
    // casts do not clamp.
    switch (code) {
    case sampleInt8:
        return double(uint8_t(value));
    case sampleInt32:
        return double(int32_t(value));
    case sampleFloat32:
        return double(float(value));
    default:
        return value;
    }
}

void AppendBigEndian(std::vector<uint8_t>& bytes, double value, int code) {
    uint64_t bits = 0;
    int size = 0;
    switch (code) {
    case sampleInt8:
        bits = uint8_t(value);
        size = 1;
        break;
    case sampleInt32:
        // The step through int32_t keeps negative samples defined; -5 becomes 0xFFFFFFFB and is
        // written as FF FF FF FB.
        bits = uint32_t(int32_t(value));
        size = 4;
        break;
    case sampleFloat32:
        bits = std::bit_cast<uint32_t>(float(value));
        size = 4;
        break;
    default:
        bits = std::bit_cast<uint64_t>(value);
        size = 8;
    }
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(uint8_t(bits >> (8 * i)));
}

const char* CodeName(int code) {
    switch (code) {
    case sampleInt8:
        return "BITPIX 8";
    case sampleInt32:
        return "BITPIX 32";
    case sampleFloat32:
        return "BITPIX -32";
    default:
        return "BITPIX -64";
    }
}

struct SCase {
    const char* name;
    int code;
    double zero;
    double scale;
    // Sample i of a plane of `count` samples (before it is made representable).
    std::function<double(int i, int count)> sample;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of SCase.
void PrintTo(const SCase& c, std::ostream* os) {
    *os << CodeName(c.code) << ", " << c.name;
}

uint32_t Scatter(int i) {
    // Unsigned arithmetic wraps modulo 2^32, and the odd factor gives different indices different
    // results.
    return uint32_t(i) * 2654435761u;
}

// A value in 0 .. 1 from the sample index.
double Unit(int i) {
    // Keeps the upper 24 bits, so the result stays below 1: index 0 gives 0 and index 1 about
    // 0.618.
    return double(Scatter(i) >> 8) / double(1 << 24);
}

const SCase kCases[] = {
    {"bytes", sampleInt8, 0.0, 1.0, [](int i, int) { return double(Scatter(i) % 256); }},
    {"bytes of one value", sampleInt8, 0.0, 1.0, [](int, int) { return 77.0; }},
    {"bytes 0 and 255 only", sampleInt8, 0.0, 1.0, [](int i, int) { return i % 3 ? 0.0 : 255.0; }},
    {"signed bytes (BZERO -128)", sampleInt8, -128.0, 1.0,
     [](int i, int) { return double(Scatter(i) % 200 + 20); }},
    {"bytes with BSCALE 0.37, BZERO 3", sampleInt8, 3.0, 0.37,
     [](int i, int) { return double(Scatter(i) % 256); }},
    {"bytes with a negative BSCALE", sampleInt8, 100.0, -3.5,
     [](int i, int) { return double(Scatter(i) % 256); }},
    {"bytes scaled beyond the double range", sampleInt8, 0.0, 1.0e306,
     [](int i, int) { return double(Scatter(i) % 256); }},
    {"bytes with BSCALE 300 (wide range)", sampleInt8, -7.0, 300.0,
     [](int i, int) { return double(Scatter(i) % 256); }},
    {"32-bit, whole range", sampleInt32, 0.0, 1.0, [](int i, int) { return double(int32_t(Scatter(i))); }},
    {"32-bit extremes", sampleInt32, 0.0, 1.0,
     [](int i, int) { return i % 2 ? 2147483647.0 : -2147483648.0 + double(i % 5); }},
    {"32-bit within 16 bits", sampleInt32, 0.0, 1.0, [](int i, int) { return double(Scatter(i) % 65536); }},
    {"32-bit within 16 bits, a negative sample late", sampleInt32, 0.0, 1.0,
     [](int i, int count) { return i == count - 2 ? -5.0 : double(Scatter(i) % 60000); }},
    {"32-bit above 16 bits, small range", sampleInt32, 0.0, 1.0,
     [](int i, int) { return 1.0e6 + double(Scatter(i) % 60000); }},
    {"unsigned 32-bit (BZERO 2^31)", sampleInt32, 2147483648.0, 1.0,
     [](int i, int) { return double(int32_t(Scatter(i))); }},
    {"32-bit with BSCALE 0.001", sampleInt32, 12.5, 0.001,
     [](int i, int) { return double(int32_t(Scatter(i))); }},
    {"32-bit with BSCALE 1e300: overflows are left out", sampleInt32, 0.0, 1.0e300,
     [](int i, int) { return double(int32_t(Scatter(i)) / 1000); }},
    // Over the range 3 x 16777213 the samples 768 k give the whole number k as quotient, and
    // for these k the product with the rounded reciprocal of the range lands just below it.
    {"32-bit whose quotients are whole numbers", sampleInt32, 0.0, 1.0,
     [](int i, int count) {
         // Odd indices give odd powers of two from 2 to 32768, even ones 65535, 65533 or 65531.
         // The first and last samples pin the range, as 768 x 65535 = 50330880 stays below
         // 50331639.
         const int k = i % 2 ? 1 << (i % 16) : 65535 - i % 6;
         return i == 0 ? 0.0 : i == count - 1 ? 50331639.0 : 768.0 * k;
     }},
    {"32-bit of one value", sampleInt32, 0.0, 1.0, [](int, int) { return -70000.0; }},
    {"scaled floats, normalised after BSCALE 2", sampleFloat32, 0.0, 2.0,
     [](int i, int) { return 0.5 * Unit(i); }},
    {"scaled floats with NaN and infinities", sampleFloat32, 1.0, 1.0,
     [](int i, int) {
         return i % 7 == 0 ? kNaN : i % 11 == 0 ? kInf : i % 13 == 0 ? -kInf : 500.0 * Unit(i);
     }},
    {"scaled floats, wide range", sampleFloat32, -1.0e5, 3.0, [](int i, int) { return 1.0e6 * Unit(i); }},
    {"normalised doubles", sampleFloat64, 0.0, 1.0, [](int i, int) { return Unit(i); }},
    {"normalised doubles with 0, 1, NaN, infinities and -0", sampleFloat64, 0.0, 1.0,
     [](int i, int) {
         // A special value comes at every fifth index, so -0.0 first appears at sample 25 and
         // 5.0e-324 at sample 30; smaller planes do not reach them. -0.0 still compares as >= 0
         // and keeps the plane normalised.
         const double specials[] = {0.0, 1.0, kNaN, kInf, -kInf, -0.0, 5.0e-324};
         return i % 5 == 0 ? specials[(i / 5) % 7] : Unit(i);
     }},
    {"normalised doubles but one at 1.5 late", sampleFloat64, 0.0, 1.0,
     [](int i, int count) { return i == count - 1 ? 1.5 : Unit(i); }},
    {"normalised first row, a negative sample late", sampleFloat64, 0.0, 1.0,
     [](int i, int count) { return i == count - 3 ? -0.25 : Unit(i); }},
    {"doubles within 16 bits", sampleFloat64, 0.0, 1.0, [](int i, int) { return 65535.9 * Unit(i); }},
    {"doubles shifted up from a negative minimum", sampleFloat64, 0.0, 1.0,
     [](int i, int) { return -1000.0 + 30000.0 * Unit(i); }},
    {"doubles shifted down to the top", sampleFloat64, 0.0, 1.0,
     [](int i, int) { return 1.0e9 + 65000.0 * Unit(i); }},
    {"doubles, wide range", sampleFloat64, 0.0, 1.0, [](int i, int) { return -1.0e12 + 3.0e12 * Unit(i); }},
    {"doubles of range above 2^1000", sampleFloat64, 0.0, 1.0,
     [](int i, int) { return (Unit(i) - 0.5) * 1.0e302; }},
    {"doubles of both signs of the largest magnitude", sampleFloat64, 0.0, 1.0,
     [](int i, int) {
         // The range overflows to infinity here, so the reference gives 0 throughout: the quotient
         // is 0 for the lowest value and NaN for the other two.
         return i % 3 == 0   ? std::numeric_limits<double>::max()
                : i % 3 == 1 ? -std::numeric_limits<double>::max()
                             : 1.0;
     }},
    {"doubles beyond 32 bits after the shift", sampleFloat64, 0.0, 1.0,
     [](int i, int) { return i % 2 ? -3.0e9 : -3.0e9 + 65000.0 * Unit(i); }},
    {"doubles all NaN", sampleFloat64, 0.0, 1.0, [](int, int) { return kNaN; }},
    {"doubles with BZERO and BSCALE", sampleFloat64, 32768.0, 16384.0,
     [](int i, int) { return 2.0 * Unit(i) - 1.0; }},
};

class LinearDecode : public ::testing::TestWithParam<SCase> {};

TEST_P(LinearDecode, EveryKernelGivesThePixelsOfTheRules) {
    const SCase& c = GetParam();
    // Widths around the 8 and 16 samples of the wide steps, and rows long enough to matter.
    const std::pair<int, int> sizes[] = {{1, 3},  {7, 2},  {8, 2},   {9, 3},
                                         {16, 2}, {17, 3}, {37, 11}, {301, 5}};
    for (const auto& [width, height] : sizes) {
        const int count = width * height;
        std::vector<double> stored;
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count; ++i) {
            stored.push_back(Representable(c.sample(i, count), c.code));
            AppendBigEndian(bytes, stored.back(), c.code);
        }
        const std::vector<uint16_t> expected = ReferenceDecode(stored, c.code, c.zero, c.scale);
        for (DecodeKernels kernels : {DecodeKernels::fastest, DecodeKernels::portable}) {
            for (bool bottomUp : {false, true}) {
                // A new plane for each run, so pixels left by one kernel cannot hide what the
                // other failed to write.
                CImagePlane16 plane;
                plane.Allocate(CString(), width, height);
                DecodeLinearSamples(bytes.data(), c.code, SLinearScale{c.zero, c.scale}, plane, bottomUp,
                                    kernels);
                for (int i = 0; i < count; ++i) {
                    const int x = i % width, y = i / width;
                    // Expected values are in file order, so a bottom-up plane is read from its far
                    // end: with 3 rows, file row 0 is in plane row 2.
                    const uint16_t got = plane.Row(bottomUp ? height - 1 - y : y)[x];
                    ASSERT_EQ(got, expected[size_t(i)])
                        << CodeName(c.code) << ", " << c.name << ", " << width << " x " << height
                        << (kernels == DecodeKernels::fastest ? ", fastest" : ", portable")
                        << (bottomUp ? ", bottom-up" : "") << ": file pixel (" << x << ", " << y
                        << ") of stored value " << stored[size_t(i)];
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, LinearDecode, ::testing::ValuesIn(kCases), [](const auto& info) {
    // GoogleTest accepts only letters, digits and underscores in these names and needs them
    // unique, hence the filter and the index: "bytes" becomes "bytes_0".
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name + "_" + std::to_string(info.index);
});

} // namespace
