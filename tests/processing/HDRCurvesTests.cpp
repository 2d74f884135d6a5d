// HDR brighten: curve constants, properties before and after statistics, the mask and its
// reuse, the per-pixel curves with colour adjustments, and the saved parameters per version.
#include <gtest/gtest.h>

#include <cmath>

#include "processing/HDRCurves.h"
#include "tests/processing/ProcessingTestFixture.h"

namespace {

float Property(const IProcess& process, const char* name) {
    // An unlikely start value, so a getter that returns true without writing anything shows up in
    // the comparison. A failed EXPECT does not stop the test, and this value is then returned.
    float value = -12345.0f;
    EXPECT_TRUE(process.GetPropertyFloat(name, value)) << name << " must be handled";
    return value;
}

// The curve of one pixel: base and light curves blended by the mask value w.
float Curve(float v, float bp, float w, float Kb, float Gb, float Kl, float Gl) {
    // Each curve is G * x / (x + K), measured from the black point: 0 at x = 0, half of G at x =
    // K, and nearing G for large x. A smaller knee therefore lifts faint pixels more steeply.
    const float x = v - bp;
    if (x <= 0.0f) return 0.0f;
    const float yb = Gb * x / (x + Kb), yl = Gl * x / (x + Kl);
    // Mask values of exactly 0 and 1 take one curve without any blending arithmetic, so tests can
    // compare exactly and pass zeros for the unused curve. The clamp below is needed because the
    // gain can lift a pixel at 1.0 just above 1.
    const float y = w == 0.0f ? yb : (w == 1.0f ? yl : (1.0f - w) * yb + w * yl);
    return std::min(1.0f, std::max(0.0f, y));
}

// Gives the tests that run the process a suite of their own. GoogleTest does not allow TEST and
// TEST_F with different fixture classes under one suite name, and HDRCurves is used with plain
// TEST.
class HDRCurvesRun : public StoreTest {};

} // namespace

TEST(HDRCurves, CurveConstants) {
    EXPECT_NEAR(CHDRCurves::Knee(50.0f), 0.03529f, 2e-5f) << "knee at the default intensity";
    const float k100 = CHDRCurves::Knee(100.0f);
    EXPECT_NEAR(k100, 1.0e-8f, 0.05e-8f) << "knee at intensity 100 is (1.0001f - 1)^2, not replaced";
    EXPECT_GT(k100, 0.0f);
    EXPECT_NEAR(CHDRCurves::Gain(50.0f, 0.01f), 1.03564f, 2e-5f) << "gain for s0 = 0.01";
    const float g = CHDRCurves::Gain(50.0f, 0.01f), k = CHDRCurves::Knee(50.0f);
    // About 1.03564 / 1.03529, so the result exceeds 1 slightly and the curve relies on clamping.
    EXPECT_NEAR(g * 1.0f / (1.0f + k), 1.0003f, 1e-4f)
        << "a pixel at 1.0 with black point 0 maps just above 1";
    EXPECT_EQ(CHDRCurves::BlackPoint(0.0f, k, 0.01f), 0.01f) << "dark adjust 0 puts the black point at s0";
    // Dark adjust moves the black point by 9 K per 50 units, downwards for positive values. With K
    // = 0.03529 an adjustment of 50 takes off about 0.318: from s0 = 0.01 that ends at the floor
    // 0, from 0.5 at about 0.182. At -25 half of it is added, giving about 0.169.
    EXPECT_EQ(CHDRCurves::BlackPoint(50.0f, k, 0.01f), 0.0f) << "dark adjust 50: max(0, s0 - 9 K)";
    EXPECT_NEAR(CHDRCurves::BlackPoint(50.0f, k, 0.5f), 0.5f - 9.0f * k, 1e-5f);
    EXPECT_NEAR(CHDRCurves::BlackPoint(-25.0f, k, 0.01f), 0.01f + 4.5f * k, 1e-5f);
}

TEST(HDRCurves, PropertiesBeforeTheFirstRun) {
    CHDRCurves hdr;
    EXPECT_EQ(Property(hdr, "hdrCurvesIntensity"), 50.0f);
    EXPECT_EQ(Property(hdr, "hdrCurvesDarkAdj"), 0.0f);
    EXPECT_EQ(Property(hdr, "hdrCurvesLightAdj"), 0.0f);
    // Without statistics there is no s0 to derive a gain or knee from, so the derived properties
    // report these fixed values.
    EXPECT_EQ(Property(hdr, "hdrCurvesK1"), 2.0f);
    EXPECT_EQ(Property(hdr, "HDRCURVESK2"), 0.0f) << "names compare case-insensitively";
    EXPECT_EQ(Property(hdr, "hdrCurvesBlackPoint"), 0.0f);
    EXPECT_EQ(Property(hdr, "hdrCurvesDefaultBlackPoint"), 0.0f);
    EXPECT_EQ(Property(hdr, "hdrCurvesColorAdjRed"), 0.0f) << "an unset colour adjustment reads 0";

    // Starts as false, so the true checked below must have been written by the getter.
    bool flag = false;
    EXPECT_TRUE(hdr.GetPropertyBool("hdrCurvesProcess", flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(hdr.GetPropertyBool("rlDeconvolutionProcess", flag));
    // The process flag can be read but not set, and a property of another process is refused by
    // returning false.
    EXPECT_FALSE(hdr.SetPropertyBool("hdrCurvesProcess", false));
    float value;
    EXPECT_FALSE(hdr.GetPropertyFloat("rlDeconvolutionRadius", value));
    EXPECT_FALSE(hdr.SetPropertyFloat("hdrCurvesK1", 3.0f)) << "derived values cannot be set";

    // Only green is set, while red was read as 0 above; the colour adjustments are kept separately
    // per channel.
    EXPECT_TRUE(hdr.SetPropertyFloat("hdrCurvesColorAdjGreen", 7.0f));
    EXPECT_TRUE(hdr.SetPropertyFloat("hdrCurvesIntensity", 70.0f));
    EXPECT_EQ(Property(hdr, "hdrCurvesColorAdjGreen"), 7.0f);
    EXPECT_EQ(Property(*hdr.Clone(), "hdrCurvesIntensity"), 70.0f) << "a clone copies the parameters";
    EXPECT_EQ(hdr.GetName(), CString("hdrCurvesProcess"));
}

TEST_F(HDRCurvesRun, StatisticsGiveTheBlackPointsAndGain) {
    // Every pixel 0.01: s0 is the centre of bin 5.
    SProcessJob job = MakeJob({channelLuminance}, 40, 40, 11, [](int, int, int) { return 0.01f; });
    CHDRCurves hdr;
    ASSERT_TRUE(hdr.Run(STestSignals().Get(), job));
    // 0.01 * 512 = 5.12 falls into bin 5, whose centre is 5.5 / 512, about 0.01074. This is
    // exactly representable as a float, so the checks below need no tolerance.
    const float s0 = 5.5f / 512.0f;
    EXPECT_EQ(hdr.GetStatisticsStamp(), 11);
    EXPECT_EQ(Property(hdr, "hdrCurvesDefaultBlackPoint"), s0);
    EXPECT_EQ(Property(hdr, "hdrCurvesBlackPoint"), s0) << "dark adjust 0";
    EXPECT_EQ(Property(hdr, "hdrCurvesK2"), CHDRCurves::Knee(50.0f));
    EXPECT_EQ(Property(hdr, "hdrCurvesK1"), CHDRCurves::Gain(50.0f, s0));
    // The black point follows a changed dark adjustment at once, without another run, because it
    // is derived from the stored s0 when it is read.
    hdr.SetPropertyFloat("hdrCurvesDarkAdj", 50.0f);
    EXPECT_EQ(Property(hdr, "hdrCurvesBlackPoint"), 0.0f) << "dark adjust 50";
    hdr.SetPropertyFloat("hdrCurvesDarkAdj", -10.0f);
    // A dark adjustment of -10 is 10 / 50 = 0.2 of the full step of 9 K, which raises the black
    // point from about 0.0107 to about 0.074.
    EXPECT_NEAR(Property(hdr, "hdrCurvesBlackPoint"), s0 + 0.2f * 9.0f * CHDRCurves::Knee(50.0f), 1e-6f);

    // The pixels below the black point go to 0.
    hdr.SetPropertyFloat("hdrCurvesDarkAdj", 0.0f);
    // The dark adjustment is back at 0, so the black point is s0 again. It lies above the 0.01 of
    // every pixel because s0 is a bin centre and not the pixel value itself.
    ASSERT_TRUE(hdr.Run(STestSignals().Get(), job));
    EXPECT_EQ(job.channels[0].output.pixels[0], 0.0f) << "0.01 lies below the black point " << s0;
}

TEST_F(HDRCurvesRun, ColourChannelsFollowTheCurveWithTheirOwnDarkness) {
    // Noise has no bright neighbourhood of 17 x 17 pixels, so the mask is 0 and every pixel takes
    // the base curve.
    SProcessJob job = MakeJob({channelRed, channelGreen, channelBlue}, 64, 48, 5,
                              [](int, int x, int y) { return 0.02f + 0.6f * NoiseAt(x, y, 2); });
    CHDRCurves hdr;
    hdr.SetPropertyFloat("hdrCurvesColorAdjRed", 10.0f);
    hdr.SetPropertyFloat("hdrCurvesDarkAdj", -5.0f);
    hdr.SetPropertyFloat("hdrCurvesIntensity", 60.0f);
    ASSERT_TRUE(hdr.Run(STestSignals().Get(), job));

    // The pixel function ignores the channel index, so all three inputs are identical and their
    // per-pixel maximum equals channel 0. That is why the percentile of one channel can stand for
    // the brightness plane.
    const float s0 = Percentile(job.channels[0].input, 0.0025f);
    EXPECT_EQ(hdr.GetBackgroundLevel(), s0) << "s0 is the 0.25 % level of the brightness plane";
    const float Kb = CHDRCurves::Knee(60.0f), Gb = CHDRCurves::Gain(60.0f, s0);
    // Red is one unit darker than green and blue (colour adjust 10 against 0, divided by 10).
    const float darkness[3] = {-5.0f + 1.0f, -5.0f, -5.0f};
    for (int c = 0; c < 3; ++c) {
        // Only the black point differs between channels; knee and gain are shared. Darkness -4 for
        // red gives s0 + 0.72 Kb, against s0 + 0.9 Kb for green and blue at -5.
        const float bp = CHDRCurves::BlackPoint(darkness[c], Kb, s0);
        const SProcessChannel& channel = job.channels[c];
        for (int64_t i = 0; i < channel.input.GetPixelCount(); ++i)
            ASSERT_EQ(channel.output.pixels[i], Curve(channel.input.pixels[i], bp, 0.0f, Kb, Gb, 0, 0))
                << "channel " << c << ", pixel " << i;
    }
    // Both inputs hold the same value here, so a difference can come only from the colour
    // adjustment.
    EXPECT_NE(job.channels[0].output.pixels[0], job.channels[1].output.pixels[0])
        << "the red black point must differ from the green one";
}

TEST_F(HDRCurvesRun, BrightRegionsBlendTheLightCurveThroughTheMask) {
    // Left: a large region at 0.9; right: faint noise.
    SProcessJob job = MakeJob(
        {channelLuminance}, 500, 240, 8,
        [](int, int x, int y) { return x < 250 ? 0.9f : 0.05f + 0.25f * NoiseAt(x, y, 4); }, "stackA-1");
    CHDRCurves hdr;
    hdr.SetPropertyFloat("hdrCurvesLightAdj", -20.0f);
    ASSERT_TRUE(hdr.Run(STestSignals().Get(), job));

    const std::vector<float> mask = Read("stackA-1-hdrCurvesMask");
    ASSERT_EQ(mask.size(), size_t(500 * 240)) << "the mask is kept under \"%s-hdrCurvesMask\"";
    EXPECT_TRUE(std::filesystem::exists(m_root + "/cache/stackA-1-hdrCurvesMask.pbuffer"))
        << "and in its cache file";
    // Pixel (100, 120) lies 150 columns inside the bright half and (470, 120) lies 220 columns
    // beyond its edge at 250, so neither check depends on the exact shape of the transition.
    EXPECT_GT(mask[120 * 500 + 100], 0.9f) << "inside the bright region";
    EXPECT_LT(mask[120 * 500 + 470], 0.01f) << "far into the faint region";

    const float s0 = hdr.GetBackgroundLevel();
    // The light adjustment shifts the intensity of the light curve: -20 of 50 takes 40 percent off
    // 50, which gives 30.
    const float light = 50.0f + 50.0f * -20.0f / 50.0f;
    const float Kb = CHDRCurves::Knee(50.0f), Gb = CHDRCurves::Gain(50.0f, s0);
    const float Kl = CHDRCurves::Knee(light), Gl = CHDRCurves::Gain(light, s0);
    // Both curves share this black point, computed with the knee of the base curve. The light
    // curve differs in knee and gain only.
    const float bp = CHDRCurves::BlackPoint(0.0f, Kb, s0);
    const SProcessChannel& channel = job.channels[0];
    // The step of 7 does not divide the row length 500, so the sampled columns shift from row to
    // row and both regions and the transition are covered.
    for (int64_t i = 0; i < channel.input.GetPixelCount(); i += 7)
        ASSERT_EQ(channel.output.pixels[i],
                  Curve(channel.input.pixels[i], bp, mask[size_t(i)], Kb, Gb, Kl, Gl))
            << "pixel (" << i % 500 << ", " << i / 500 << ") with mask " << mask[size_t(i)];
}

TEST_F(HDRCurvesRun, MaskIsReusedWhileTheInputStampStays) {
    SProcessJob job = MakeJob(
        {channelLuminance}, 64, 64, 21, [](int, int x, int y) { return 0.1f + 0.5f * NoiseAt(x, y); }, "s");
    CHDRCurves hdr;
    ASSERT_TRUE(hdr.Run(STestSignals().Get(), job));
    // Kept for comparison, since the input pixels are overwritten below and the level could not be
    // computed from them again.
    const float s0 = hdr.GetBackgroundLevel();

    // A stand-in mask proves which one the next run reads.
    Put("s-hdrCurvesMask", 64, 64, [](int, int) { return 1.0f; });
    // Changing the parameters must recompute knee and gain from the kept s0 but must not cause new
    // statistics, which depend on the input stamp.
    hdr.SetPropertyFloat("hdrCurvesIntensity", 80.0f);
    hdr.SetPropertyFloat("hdrCurvesLightAdj", 25.0f);
    for (int64_t i = 0; i < 64 * 64; ++i)
        job.channels[0].input.pixels[i] = 0.3f; // would change s0
    ASSERT_TRUE(hdr.Run(STestSignals().Get(), job));
    EXPECT_EQ(hdr.GetBackgroundLevel(), s0) << "s0 must be kept with the mask";
    EXPECT_EQ(Read("s-hdrCurvesMask")[0], 1.0f) << "the cached mask must not be rebuilt";
    // A light adjustment of 25 goes halfway from intensity 80 to 100, so the light curve uses 90.
    const float light = 80.0f + 20.0f * 25.0f / 50.0f;
    // With a mask of 1 the base curve drops out, so its knee and gain are passed as 0. The black
    // point still uses the knee of the base intensity 80.
    const float expected = Curve(0.3f, CHDRCurves::BlackPoint(0, CHDRCurves::Knee(80), s0), 1.0f, 0, 0,
                                 CHDRCurves::Knee(light), CHDRCurves::Gain(light, s0));
    EXPECT_EQ(job.channels[0].output.pixels[0], expected) << "a mask of 1 selects the light curve";

    // Nothing but the stamp changes before this run. The input pixels were already altered for the
    // previous one, which shows that the stamp and not the pixel content triggers the rebuild.
    job.inputStamp = 22;
    ASSERT_TRUE(hdr.Run(STestSignals().Get(), job));
    EXPECT_EQ(hdr.GetStatisticsStamp(), 22);
    EXPECT_EQ(hdr.GetBackgroundLevel(), Percentile(job.channels[0].input, 0.0025f)) << "new stacked images";
    EXPECT_LT(Read("s-hdrCurvesMask")[0], 1.0f) << "a new input stamp rebuilds the mask";
}

TEST(HDRCurves, PayloadPerFileVersion) {
    // The first of the eight statistics is s0, read back below as the default black point. The
    // others are only distinct fill values.
    const float stats[8] = {0.02f, 1, 2, 3, 4, 5, 6, 7};
    // What each version stores, written by hand.
    for (uint32_t version : {41u, 42u, 47u, 49u, 54u}) {
        SCOPED_TRACE(::testing::Message() << "file version " << version);
        SPayload payload;
        // Each block was added at a certain version and follows the earlier ones, so the
        // conditions build up. Version 41 leaves the payload empty, and loading must then keep the
        // defaults.
        if (version >= 42) {
            WriteFloat(payload.bytes, 65.0f); // intensity
            // Light adjust is stored before dark adjust. The three values differ, so swapped reads
            // would be noticed.
            WriteFloat(payload.bytes, 12.0f); // light adjust
            WriteFloat(payload.bytes, -3.0f); // dark adjust
        }
        if (version >= 47) {
            WriteInt32(payload.bytes, 99); // statistics stamp
            for (float s : stats)
                WriteFloat(payload.bytes, s);
        }
        if (version >= 49) {
            // Each slot is a kind followed by its value. The unknown kind 9 stands in the middle
            // on purpose: its value must still be consumed, or the red slot after it would be read
            // from the wrong position.
            WriteInt32(payload.bytes, 3); // set slots, one with a kind outside 1..4
            WriteInt32(payload.bytes, channelBlue);
            WriteFloat(payload.bytes, 4.5f);
            WriteInt32(payload.bytes, 9);
            WriteFloat(payload.bytes, 1.0f);
            WriteInt32(payload.bytes, channelRed);
            WriteFloat(payload.bytes, -2.0f);
        }
        payload.Rewind();
        // The version passed here, not anything in the payload, tells LoadData which fields to
        // expect.
        CWorkspaceIO io(&payload.bytes, version, "/");
        CHDRCurves hdr;
        hdr.LoadData(io);
        EXPECT_EQ(payload.Left(), 0) << "the whole payload of the version must be read";
        EXPECT_EQ(Property(hdr, "hdrCurvesIntensity"), version >= 42 ? 65.0f : 50.0f);
        EXPECT_EQ(Property(hdr, "hdrCurvesLightAdj"), version >= 42 ? 12.0f : 0.0f);
        EXPECT_EQ(Property(hdr, "hdrCurvesDarkAdj"), version >= 42 ? -3.0f : 0.0f);
        EXPECT_EQ(hdr.GetStatisticsStamp(), version >= 47 ? 99 : 0);
        EXPECT_EQ(Property(hdr, "hdrCurvesDefaultBlackPoint"), version >= 47 ? 0.02f : 0.0f);
        EXPECT_EQ(Property(hdr, "hdrCurvesColorAdjBlue"), version >= 49 ? 4.5f : 0.0f);
        EXPECT_EQ(Property(hdr, "hdrCurvesColorAdjRed"), version >= 49 ? -2.0f : 0.0f);
        EXPECT_EQ(Property(hdr, "hdrCurvesColorAdjGreen"), 0.0f);

        // Saved again, it reads back the same at the current version.
        SPayload again;
        CWorkspaceIO out(&again.bytes, kWorkspaceVersion, "/");
        hdr.SaveData(out);
        // Three parameters take 12 bytes, the stamp 4, the statistics 32 and the slot count 4,
        // then 8 for each set colour. From version 49 on that is 52 + 16 = 68 bytes, since the
        // slot of kind 9 was dropped on loading; older versions give 52.
        EXPECT_EQ(again.bytes.GetSize(), 12 + 4 + 32 + 4 + 8 * (version >= 49 ? 2 : 0));
        again.Rewind();
        CWorkspaceIO in(&again.bytes, kWorkspaceVersion, "/");
        CHDRCurves copy;
        copy.LoadData(in);
        // The gain and the black point are not stored themselves, so equal values here show that
        // the parameters and statistics they derive from survived the round trip.
        for (const char* name : {"hdrCurvesIntensity", "hdrCurvesLightAdj", "hdrCurvesDarkAdj", "hdrCurvesK1",
                                 "hdrCurvesBlackPoint", "hdrCurvesColorAdjRed", "hdrCurvesColorAdjBlue"})
            EXPECT_EQ(Property(copy, name), Property(hdr, name)) << name;
        EXPECT_EQ(copy.GetStatisticsStamp(), hdr.GetStatisticsStamp());
    }
}

TEST(HDRCurves, TruncatedPayloadFailsAsCorrupt) {
    SPayload payload;
    // Only the intensity is present. Version 54 expects more fields, so the next read runs out of
    // data.
    WriteFloat(payload.bytes, 65.0f);
    payload.Rewind();
    CWorkspaceIO io(&payload.bytes, 54, "/");
    CHDRCurves hdr;
    try {
        hdr.LoadData(io);
        // Reached only if loading does not throw. An exception of another type passes the handler
        // below and is reported by GoogleTest as a failure.
        FAIL() << "a cut-off payload must fail";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetText(), CString("Invalid or corrupt file."));
    }
}
