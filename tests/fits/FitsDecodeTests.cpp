/*
 * Checks FITS decoding from bytes to 16-bit pixels by building small files in memory with
 * CFitsWriter and reading them back. The table-driven tests pass those bytes through Decode, which
 * opens a stream of the requested kind, parses the header, decodes one plane and returns either
 * the pixels or the exception's message. Repeating each case over kStreamKinds requires the same
 * result however the bytes are delivered. Expected values come from hand-worked tables or, for
 * larger float frames, from a plain one-sample-at-a-time reference. ParseHeader has to run before
 * DecodePlane on the same stream, because the pixel data follows the header.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/Exception.h"
#include "fits/CameraTable.h"
#include "fits/FitsDecode.h"
#include "fits/FitsHeader.h"
#include "tests/fits/FitsTestStreams.h"
#include "tests/fixtures/FitsWriter.h"

namespace {

// Outcome of one decode. The size and pixels are filled only on success, so a refused file leaves
// an empty pixel vector, and message stays empty when ok is true.
struct SDecoded {
    bool ok = false;
    CString message; // the exception's message when not ok
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;
};

// Runs header and pixel decoding inside one try block, so a CException from either stage becomes a
// result with ok false. Other exception types are not caught and fail the running test in
// GoogleTest. A null camera means no camera flags are supplied.
SDecoded Decode(const std::vector<uint8_t>& bytes, StreamKind kind, const SCameraInfo* camera = nullptr) {
    SDecoded result;
    auto stream = MakeStream(bytes, kind);
    try {
        CFitsHeader header;
        ParseHeader(*stream, header);
        CImagePlane16 plane;
        DecodePlane(*stream, header, camera, plane);
        // EXPECT is used because ASSERT macros return without a value and would not compile in a
        // function returning SDecoded. A mismatch is still recorded against the calling test.
        EXPECT_EQ(plane.id, CString()) << "decoded pixels are handed over with an empty id";
        EXPECT_FALSE(plane.owns) << "decoded pixels are adopted, not owned";
        result.ok = true;
        result.width = plane.width;
        result.height = plane.height;
        // The pixels are copied here because plane and stream are both local and end with this
        // call, while the result outlives them.
        result.pixels.assign(plane.pixels, plane.pixels + plane.GetPixelCount());
    } catch (const CException& e) {
        result.message = e.GetErrorMessage();
    }
    return result;
}

// Formats samples for failure messages. std::to_string prints six decimals, so very small values
// appear as 0.000000.
std::string Describe(const std::vector<double>& samples) {
    std::string text;
    for (double v : samples)
        text += (text.empty() ? "" : ", ") + std::to_string(v);
    return "{" + text + "}";
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(FitsDecode, Int16SamplesAreBigEndianWithBzeroWrapping) {
    // The sum of raw value and BZERO is kept modulo 65536. With BZERO -32768, raw -1 gives -32769,
    // which wraps to 32767. Without BZERO, raw -1 keeps its bit pattern and reads 65535. The value
    // 258 is 0x0102, so swapped bytes would show up as 513.
    struct SCase {
        const char* name;
        const char* bzeroCard; // null: no BZERO
        std::vector<double> raw;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"BZERO 32768", "BZERO   =                32768", {-32768, 32767, 0, -1}, {0, 65535, 32768, 32767}},
        {"BZERO 32768.0", "BZERO   =              32768.0", {-32768, 32767}, {0, 65535}},
        {"BZERO -32768", "BZERO   =               -32768", {-32768, -1}, {0, 32767}},
        {"no BZERO", nullptr, {-1, 1234, -32768, 258}, {65535, 1234, 32768, 258}},
    };
    for (const SCase& c : cases) {
        CFitsWriter writer(16, int64_t(c.raw.size()), 1);
        if (c.bzeroCard) writer.AddRawCard(c.bzeroCard);
        writer.SetSamples(c.raw);
        for (StreamKind kind : kStreamKinds) {
            SDecoded d = Decode(writer.ToBytes(), kind);
            ASSERT_TRUE(d.ok) << c.name << ": " << d.message.c_str();
            EXPECT_EQ(d.pixels, c.expected)
                << c.name << " (" << StreamKindName(kind) << "), raw " << Describe(c.raw);
        }
    }
}

TEST(FitsDecode, FloatSamplesAreShiftedOrScaledIntoSixteenBits) {
    // Results are truncated, not rounded: 12.7 gives 12, and 100000 in the 0..200000 case gives
    // 32767.995, hence 32767. For {70000, 69000} the range is just 1000, so the values are moved
    // down until the maximum sits at 65535.99, giving 65535 and 64535. In the sixteen-sample case
    // the NaN is at index 8, the same position in its group of eight as the minimum -50 at index
    // 0.
    struct SCase {
        const char* name;
        std::vector<double> samples;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"0.5..1000 stays unscaled", {0.5, 1000.0, 12.7, 999.99}, {0, 1000, 12, 999}},
        {"-10..100 is shifted by +10", {-10.0, 100.0, 0.0, 5.5}, {0, 110, 10, 15}},
        {"0..200000 is scaled by 65535.99/200000",
         {0.0, 200000.0, 100000.0, 50000.0},
         {0, 65535, 32767, 16383}},
        {"above 65535 with a small range is shifted down to the top", {70000.0, 69000.0}, {65535, 64535}},
        {"all equal above 65535: range 1.0, shifted to the top",
         {70000.0, 70000.0, 70000.0},
         {65535, 65535, 65535}},
        {"all equal within 16 bits", {5.0, 5.0}, {5, 5}},
        {"NaN changes neither extreme and decodes to 0",
         {kNaN, 10.0, 20.0, 30.0, 40.0, kNaN},
         {0, 10, 20, 30, 40, 0}},
        {"NaN among shifted samples", {-10.0, kNaN, 100.0}, {0, 0, 110}},
        {"NaN after the minimum keeps the minimum",
         {-50, 1, 2, 3, 4, 5, 6, 7, kNaN, 1, 2, 3, 4, 5, 6, 7},
         {0, 51, 52, 53, 54, 55, 56, 57, 0, 51, 52, 53, 54, 55, 56, 57}},
        {"samples above 1.0e8 leave the minimum at 1.0e8", {1.0e9, 1.0e9}, {65535, 65535}},
    };
    for (const SCase& c : cases) {
        CFitsWriter writer(-32, int64_t(c.samples.size()), 1);
        writer.SetSamples(c.samples);
        for (StreamKind kind : kStreamKinds) {
            SDecoded d = Decode(writer.ToBytes(), kind);
            ASSERT_TRUE(d.ok) << c.name << ": " << d.message.c_str();
            EXPECT_EQ(d.pixels, c.expected)
                << c.name << " (" << StreamKindName(kind) << "), samples " << Describe(c.samples);
        }
    }
}

TEST(FitsDecode, OtherSampleTypesFollowTheFloatRulesInDoublePrecision) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The stored values first go through BSCALE and BZERO, then through the range rules. For
    // signed 8-bit, stored 128 becomes 0 and the minimum becomes -128; multiplied by 257 that is
    // -32896, so the shift yields 32896. For the unsigned 32-bit case, stored 0 becomes
    // 2147483648, half of the range, and truncates to 32767. The 16-bit row shows that BSCALE has
    // no effect there.
    struct SCase {
        const char* name;
        int bitpix;
        std::vector<double> stored;
        std::vector<std::pair<const char*, double>> cards;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"8-bit scaled by 257", 8, {0, 1, 128, 255}, {}, {0, 257, 32896, 65535}},
        {"signed 8-bit: shifted after scaling", 8, {0, 128, 255}, {{"BZERO", -128}}, {0, 32896, 65535}},
        {"32-bit within 16 bits kept", 32, {0, 100, 65535, 7}, {}, {0, 100, 65535, 7}},
        {"unsigned 32-bit scaled", 32, {-2147483648.0, 2147483647.0, 0, 1000 - 2147483648.0},
         {{"BZERO", 2147483648.0}}, {0, 65535, 32767, 0}},
        {"32-bit with BSCALE", 32, {2, 4, 200000}, {{"BSCALE", 0.5}}, {0, 0, 65535}},
        {"16-bit ignores BSCALE", 16, {1, 2}, {{"BSCALE", 2}}, {1, 2}},
        {"normalised doubles", -64, {0, 0.5, 1.0, 0.25}, {}, {0, 32767, 65535, 16383}},
        {"doubles shifted", -64, {-10, 0, 100}, {}, {0, 10, 110}},
        {"non-finite doubles become 0", -64, {nan, inf, 5, 7, -inf}, {}, {0, 0, 5, 7, 0}},
        {"scaled floats use the double rules", -32, {0.25, 0.5}, {{"BSCALE", 2}}, {32767, 65535}},
    };
    for (const SCase& c : cases) {
        CFitsWriter writer(c.bitpix, int64_t(c.stored.size()), 1);
        writer.SetSamples(c.stored);
        // The cards have to be added before ToBytes is called below, so that they are part of the
        // header being decoded.
        for (const auto& [keyword, value] : c.cards)
            writer.AddReal(keyword, value);
        for (StreamKind kind : kStreamKinds) {
            SDecoded d = Decode(writer.ToBytes(), kind);
            ASSERT_TRUE(d.ok) << c.name << ": " << d.message.c_str();
            EXPECT_EQ(d.pixels, c.expected) << c.name << " (" << StreamKindName(kind) << ")";
        }
    }
}

TEST(FitsDecode, BadFilesEndInAnExceptionNeverInACrash) {
    const CString notImage(kFitsNotImageMessage);
    const CString corrupt(kCorruptFileMessage);
    // Two messages are told apart: one for headers that do not describe a usable image, the other
    // for headers or data that end too early. The truncated cases miss by a single byte: 4 x 3
    // int16 samples need 24 bytes and get 23, floats need 48 and get 47. For 2147483647 squared,
    // the pixel count fits in a signed 64-bit integer, but the byte count at four bytes per pixel
    // does not.
    struct SCase {
        const char* name;
        CFitsWriter writer;
        CString message;
    } cases[] = {
        {"BITPIX 64", CFitsWriter(64, 2, 2).SetRawData(std::vector<uint8_t>(32, 1)), notImage},
        {"BITPIX 8 one byte short", CFitsWriter(8, 2, 2).SetSamples({1, 2, 3, 4}).TruncateData(3), corrupt},
        {"BITPIX -64 one byte short", CFitsWriter(-64, 2, 2).SetSamples({1, 2, 3, 4}).TruncateData(31),
         corrupt},
        {"BZERO not finite", CFitsWriter(32, 2, 2).SetSamples({1, 2, 3, 4}).AddRawCard("BZERO   = 1e999"),
         notImage},
        {"BITPIX 7", CFitsWriter(7, 2, 2).SetRawData(std::vector<uint8_t>(8, 1)), notImage},
        {"no BITPIX",
         CFitsWriter(16, 2, 2).OmitStandardCards().AddInteger("NAXIS1", 2).AddInteger("NAXIS2", 2), notImage},
        {"width 0", CFitsWriter(16, 0, 2), notImage},
        {"negative height", CFitsWriter(16, 4, -5), notImage},
        {"one axis only", CFitsWriter(16, 4, 1).SetAxes({4}).SetSamples({1, 2, 3, 4}), notImage},
        {"no axes", CFitsWriter(16, 1, 1).SetAxes({}), notImage},
        {"100000 x 100000 in a small file", CFitsWriter(16, 100000, 100000).SetSamples({1, 2}), corrupt},
        {"2^31-1 squared floats", CFitsWriter(-32, 2147483647, 2147483647).SetSamples({1}), corrupt},
        {"int16 data one byte short",
         CFitsWriter(16, 4, 3).SetSamples(std::vector<double>(12, 7)).TruncateData(23), corrupt},
        {"float data one byte short",
         CFitsWriter(-32, 4, 3).SetSamples(std::vector<double>(12, 7)).TruncateData(47), corrupt},
        {"no data at all", CFitsWriter(16, 4, 3), corrupt},
        {"header cut short", CFitsWriter(16, 4, 3).TruncateHeader(200), corrupt},
        {"no END card", CFitsWriter(16, 4, 3).OmitEnd().SetSamples(std::vector<double>(12, 7)), corrupt},
    };
    for (SCase& c : cases) {
        for (StreamKind kind : kStreamKinds) {
            SDecoded d = Decode(c.writer.ToBytes(), kind);
            // Both checks are non-fatal, so one wrongly accepted file does not hide the remaining
            // cases. An accepted file fails the second check too, since its message is empty.
            EXPECT_FALSE(d.ok) << c.name << " (" << StreamKindName(kind) << ") should be refused";
            EXPECT_EQ(d.message, c.message) << c.name << " (" << StreamKindName(kind) << ")";
        }
    }
}

TEST(FitsDecode, BottomUpCamerasReverseTheRows) {
    // A locally built camera isolates the bottom-up flag, while the table entry DSI-C supplies the
    // opposite case. The lookup is asserted because a null camera would also leave rows in file
    // order and make the comparison meaningless.
    SCameraInfo bottomUp;
    bottomUp.shortName = "test-bottom-up";
    bottomUp.flags = cameraMonochrome | cameraBottomUp;
    const SCameraInfo* topDown = FindCameraByShortName("DSI-C");
    ASSERT_NE(topDown, nullptr);

    const std::vector<double> samples = {1, 2, 3, 4, 5, 6, 7, 8, 9}; // 3 x 3, rows 1-2-3, 4-5-6, 7-8-9
    const std::vector<uint16_t> fileOrder = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<uint16_t> reversed = {7, 8, 9, 4, 5, 6, 1, 2, 3};
    // Integer and float data are both tried, so the row reversal is checked for each sample type.
    // With three rows the middle one stays in place and the outer two swap.
    for (int bitpix : {16, -32}) {
        CFitsWriter writer(bitpix, 3, 3);
        writer.SetSamples(samples);
        for (StreamKind kind : kStreamKinds) {
            SDecoded d = Decode(writer.ToBytes(), kind, &bottomUp);
            ASSERT_TRUE(d.ok) << d.message.c_str();
            EXPECT_EQ(d.pixels, reversed) << "BITPIX " << bitpix << " (" << StreamKindName(kind)
                                          << "): the first file row must become the last plane row";
            d = Decode(writer.ToBytes(), kind, topDown);
            EXPECT_EQ(d.pixels, fileOrder) << "BITPIX " << bitpix << ": DSI-C rows stay in file order";
        }
    }
}

// The header is parsed once and DecodePlane is then called once per plane, each call continuing
// where the previous one stopped. Plane i holds 10 * i + 1 to 10 * i + 4, so a skipped, repeated
// or misaligned plane is visible in the values.
TEST(FitsDecode, PlanesOfAThreeAxisFileFollowEachOtherInTheStream) {
    CFitsWriter writer(16, 2, 2, 3);
    writer.SetSamples({1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24});
    const std::vector<uint8_t> bytes = writer.ToBytes();
    for (StreamKind kind : kStreamKinds) {
        auto stream = MakeStream(bytes, kind);
        CFitsHeader header;
        ParseHeader(*stream, header);
        for (int i = 0; i < 3; ++i) {
            CImagePlane16 plane;
            DecodePlane(*stream, header, nullptr, plane);
            ASSERT_EQ(plane.GetPixelCount(), 4);
            const std::vector<uint16_t> expected = {uint16_t(10 * i + 1), uint16_t(10 * i + 2),
                                                    uint16_t(10 * i + 3), uint16_t(10 * i + 4)};
            EXPECT_EQ(std::vector<uint16_t>(plane.pixels, plane.pixels + 4), expected)
                << "plane " << i << " (" << StreamKindName(kind) << ")";
        }
        // The header fills one 2880-byte block and each plane takes 2 x 2 x 2 = 8 bytes, so the
        // position must be 2904. Reading ahead past the last sample would break this.
        EXPECT_EQ(stream->GetPos(), 2880 + 3 * 8) << "the stream ends after the third plane";
    }
}

namespace {

// The decoding rules written out one sample at a time, as the reference for the fast loops.
uint16_t ReferenceTruncate(float y) {
    // The negated comparison is deliberate in effect: NaN fails both bounds and so lands in the
    // zero case. It also keeps the conversion below in range, since converting NaN or an oversized
    // float to an integer is undefined.
    if (!(y >= -2147483648.0f && y < 2147483648.0f)) return 0; // NaN and beyond 32 bits
    // The conversion drops the fraction toward zero and the mask keeps the low 16 bits, so 65536
    // gives 0 and -1.5 gives 65535.
    return uint16_t(int64_t(y) & 0xFFFF);
}

// Works in two passes, because the minimum and maximum of the whole frame decide how each sample
// is mapped. The arithmetic stays in float, as the results are compared exactly.
std::vector<uint16_t> ReferenceFloatDecode(const std::vector<float>& samples) {
    // These starting values are part of the rules. Samples that are all negative leave the maximum
    // at 0, and samples above 1.0e8 leave the minimum at 1.0e8.
    float minimum = 1.0e8f, maximum = 0.0f;
    for (float v : samples) {
        if (std::isinf(v)) continue; // infinities count for neither extreme
        // NaN compares false both times, so it needs no separate test to be left out of the
        // extremes.
        if (v < minimum) minimum = v;
        if (v > maximum) maximum = v;
    }
    float range = maximum - minimum;
    if (range == 0.0f) range = 1.0f;
    std::vector<uint16_t> out;
    for (float v : samples) {
        // The order of the branches matters: data within 0..1 would also satisfy the second test
        // and truncate to 0 or 1. Samples -10 and 100 have range 110 and are shifted to 0 and 110.
        // Samples 0 and 200000 exceed the range limit and are scaled. Equal samples never reach
        // the division, since their range is below 65536.
        float y;
        if (minimum >= 0.0f && maximum <= 1.0f)
            y = v * 65535.0f; // normalised data
        else if (minimum >= 0.0f && maximum < 65536.0f)
            y = v;
        else if (range < 65536.0f)
            y = minimum < 0.0f ? v - minimum : v + (kWordScale - maximum);
        else
            y = kWordScale * (v - minimum) / range;
        out.push_back(ReferenceTruncate(y));
    }
    return out;
}

} // namespace

TEST(FitsDecode, WholeFramesMatchTheSampleBySampleRules) {
    // An odd width leaves a remainder after every 8-sample step of each row.
    const int width = 37, height = 11;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The ranges steer the reference into its different branches. The value 1.5 pushes the last
    // range out of the normalised branch, so its fractions truncate to 0 or 1. In the wide range,
    // 1.0e30 stretches the scale so far that the other samples become 0.
    struct SRange {
        const char* name;
        float low, high;
        std::vector<float> specials;
    } ranges[] = {
        {"within 16 bits", 0.0f, 65535.9f, {0.0f, -0.0f}},
        {"negative minimum, small range", -1000.0f, 30000.0f, {nan}},
        {"above 16 bits, small range", 70000.0f, 100000.0f, {nan}},
        {"wide range", -1.0e6f, 1.0e6f, {nan, 1.0e30f, -3.0e9f}},
        {"infinities", -10.0f, 10.0f, {inf, -inf, nan}},
        {"normalised", 0.0f, 1.0f, {1.0f, 0.0f, nan, inf}},
        {"just above normalised", 0.0f, 1.0f, {1.5f}},
    };
    // The fixed seed makes the frames repeatable. The lambda advances it by reference, so the
    // sequence runs on through all ranges and into the 16-bit frame; adding or reordering ranges
    // changes the data that follows.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so the result is at least 0 and strictly below 1.
        return float(seed >> 8) / float(1 << 24);
    };
    for (const SRange& r : ranges) {
        std::vector<float> samples(size_t(width) * height);
        for (float& v : samples)
            v = r.low + (r.high - r.low) * next();
        // Special values overwrite samples before the reference is computed. Among 407 pixels they
        // land at 13, 110, 207 and 304. Index 110 is column 36 of row 2, the last column and so in
        // the remainder after the 8-sample steps.
        for (size_t i = 0; i < r.specials.size(); ++i)
            samples[(i * 97 + 13) % samples.size()] = r.specials[i];
        const std::vector<uint16_t> expected = ReferenceFloatDecode(samples);

        CFitsWriter writer(-32, width, height);
        writer.SetSamples(std::vector<double>(samples.begin(), samples.end()));
        SCameraInfo bottomUp;
        bottomUp.flags = cameraBottomUp;
        for (StreamKind kind : kStreamKinds) {
            SDecoded d = Decode(writer.ToBytes(), kind);
            ASSERT_TRUE(d.ok) << r.name << ": " << d.message.c_str();
            ASSERT_EQ(d.pixels.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(d.pixels[i], expected[i])
                    << r.name << " (" << StreamKindName(kind) << "): pixel (" << i % width << ", "
                    << i / width << ") of sample " << samples[i];
            d = Decode(writer.ToBytes(), kind, &bottomUp);
            // The reference stays in file order, so file row y is looked up at plane row height -
            // 1 - y: row 0 is found at row 10, and row 5 stays put.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(d.pixels[size_t((height - 1 - y) * width + x)], expected[size_t(y * width + x)])
                        << r.name << " bottom-up: file pixel (" << x << ", " << y << ")";
        }
    }

    // 16-bit samples with a BZERO that wraps.
    std::vector<double> raw(size_t(width) * height);
    // Because next() stays below 1, floor yields whole numbers from -32768 to 32767, the full
    // signed 16-bit range.
    for (double& v : raw)
        v = std::floor(-32768.0 + 65536.0 * double(next()));
    CFitsWriter writer(16, width, height);
    writer.AddInteger("BZERO", 40000).SetSamples(raw);
    for (StreamKind kind : kStreamKinds) {
        SDecoded d = Decode(writer.ToBytes(), kind);
        ASSERT_TRUE(d.ok) << d.message.c_str();
        // The expected value is summed in int and then cut to 16 bits: raw -32768 gives 7232,
        // while raw 32767 gives 72767, which wraps to 7231.
        for (size_t i = 0; i < raw.size(); ++i)
            ASSERT_EQ(d.pixels[i], uint16_t(int(raw[i]) + 40000))
                << "16-bit pixel " << i << " of raw " << raw[i];
    }
}
