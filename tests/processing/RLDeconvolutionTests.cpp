// RL sharpen: one iteration, the iteration chain through scratch planes, the relax mask and its
// reuse, stopping on the restart event, parameters and the saved data per version.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "processing/GaussianBlur.h"
#include "processing/RLDeconvolution.h"
#include "tests/processing/ProcessingTestFixture.h"

namespace {

// Checks RL sharpening against formulas and reference loops written out in the tests. MakeJob
// builds the planes in memory; Run then makes a relax mask or reuses the one in the image store,
// and applies its iterations to each channel. Tests compare the output plane and read the mask
// back under the job's base id. The mask is reused for a job with the same input stamp, until a
// threshold change resets the mask's stamp to 0. Property reads start from -12345, so a value that
// was not written cannot pass for a real one.
float Property(const IProcess& process, const char* name) {
    float value = -12345.0f;
    EXPECT_TRUE(process.GetPropertyFloat(name, value)) << name << " must be handled";
    return value;
}

// The channel index is ignored, so all channels of a job get the same pixels. The star is centred
// at (30, 22), close to the right edge of the 32 by 32 jobs, and its values stay below 0.91.
float Star(int, int x, int y) {
    const float dx = float(x - 30), dy = float(y - 22);
    return 0.05f + 0.8f * std::exp(-(dx * dx + dy * dy) / 18.0f) + 0.05f * NoiseAt(x, y, 3);
}

// Run keeps its mask in the global store, so tests that call it need the store emptied and a cache
// folder of their own.
class RLRun : public StoreTest {};

} // namespace

TEST_F(RLRun, OneIterationWritesTheOutputDirectly) {
    SProcessJob job = MakeJob({channelLuminance}, 64, 48, 3, Star, "one");
    CRLDeconvolution rl;
    rl.SetPropertyFloat("rlDeconvolutionIterations", 1.0f);
    // A threshold of 30 gives the mask curve an exponent of 1 - 30 * 30 / 2500 = 0.64, so the mask
    // has values between 0 and 1 and the formula below is tested with partial weights.
    rl.SetPropertyFloat("rlDeconvolutionRelaxAdj", 30.0f);
    const float* outputPixels = job.channels[0].output.pixels;
    ASSERT_TRUE(rl.Run(STestSignals().Get(), job));
    EXPECT_EQ(job.channels[0].output.pixels, outputPixels) << "the output plane must be written in place";

    const std::vector<float> mask = Read("one-rlDeconvolutionRelax");
    ASSERT_EQ(mask.size(), size_t(64 * 48)) << "the relax mask is kept under \"%s-rlDeconvolutionRelax\"";
    const CImagePlaneFloat& o = job.channels[0].input;
    CImagePlaneFloat blurred;
    GaussianBlur(o, blurred, 2.5f);
    int sharpened = 0;
    for (int64_t i = 0; i < o.GetPixelCount(); ++i) {
        const float b = blurred.pixels[i], m = mask[size_t(i)], u = o.pixels[i];
        float expected = u;
        // In the first iteration the estimate is the input itself, so one plane serves as both.
        // With u = 0.6, b = 0.5 and m = 0.5 the ratio 1.2 is weakened to 1.1 and gives 0.66. With
        // u = 0.8 the result would be 1.04 and is cut to 1. A blur or mask of 0 keeps the pixel.
        if (b != 0.0f && m > 0.0f) expected = std::min(1.0f, std::max(0.0f, u * (m * (u / b - 1.0f) + 1.0f)));
        ASSERT_EQ(job.channels[0].output.pixels[i], expected) << "pixel (" << i % 64 << ", " << i / 64 << ")";
        if (expected != u) ++sharpened;
    }
    // With a closed mask all pixels would match trivially, so a minimum number of changed ones is
    // required.
    EXPECT_GT(sharpened, 100) << "the star must be sharpened";
}

TEST_F(RLRun, IterationsChainThroughScratchPlanes) {
    SProcessJob job = MakeJob({channelRed, channelGreen}, 64, 48, 4, Star, "many");
    CRLDeconvolution rl;
    ASSERT_EQ(rl.GetIterations(), 16);
    ASSERT_TRUE(rl.Run(STestSignals().Get(), job));

    CImagePlaneFloat mask;
    // Both channels use this one mask, stored under the job's base id. The lock is held until the
    // loop is done and has to be given back.
    ASSERT_TRUE(Store().LockPlane("many-rlDeconvolutionRelax", mask));
    for (int c = 0; c < 2; ++c) {
        const CImagePlaneFloat& o = job.channels[c].input;
        CImagePlaneFloat u, next;
        // The estimate starts as a copy, because `o` has to stay unchanged: each step needs the
        // original image again.
        CopyPlane(o, u);
        for (int i = 0; i < 16; ++i) {
            RLStep(u, next, o, mask, 2.5f);
            // After the swap `u` holds the newest estimate and `next` the plane to be overwritten,
            // so the result is in `u` when the loop ends.
            std::swap(u, next);
        }
        EXPECT_EQ(
            std::memcmp(u.pixels, job.channels[c].output.pixels, size_t(o.GetPixelCount()) * sizeof(float)),
            0)
            << "channel " << c << " must equal 16 chained steps";
        // Guards against a run that hands back its input.
        EXPECT_NE(
            std::memcmp(o.pixels, job.channels[c].output.pixels, size_t(o.GetPixelCount()) * sizeof(float)),
            0);
    }
    Store().UnlockPlane(mask);
}

TEST_F(RLRun, ClosedRelaxMaskLeavesTheChannelUnchanged) {
    // A flat image at 0.5 lies below the centre of its histogram bin, so with the threshold at -50
    // the whole mask is closed.
    SProcessJob job = MakeJob(
        {channelLuminance}, 40, 30, 6, [](int, int, int) { return 0.5f; }, "flat");
    CRLDeconvolution rl;
    // In numbers: 0.5 * 512 = 256, and the centre of bin 256 is 256.5 / 512 = 0.50098. Both
    // percentiles give that value, so the blurred 0.5 is below the lower limit and its mask value
    // is 0.
    rl.SetPropertyFloat("rlDeconvolutionRelaxAdj", -50.0f);
    ASSERT_TRUE(rl.Run(STestSignals().Get(), job));
    for (float m : Read("flat-rlDeconvolutionRelax"))
        ASSERT_EQ(m, 0.0f) << "relax mask";
    for (int64_t i = 0; i < 40 * 30; ++i)
        ASSERT_EQ(job.channels[0].output.pixels[i], 0.5f) << "pixel " << i;
}

TEST_F(RLRun, RelaxMaskMapsTheBlurredBrightness) {
    for (float relax : {-20.0f, 0.0f, 20.0f, 50.0f}) {
        SCOPED_TRACE(::testing::Message() << "threshold " << relax);
        SProcessJob job = MakeJob({channelLuminance}, 64, 48, 7, Star, "relax");
        // A new object for each threshold has no valid mask yet, so the mask is built again
        // although base id and stamp are the same in each round.
        CRLDeconvolution rl;
        rl.SetPropertyFloat("rlDeconvolutionRelaxAdj", relax);
        rl.SetPropertyFloat("rlDeconvolutionRadius", 3.0f);
        ASSERT_TRUE(rl.Run(STestSignals().Get(), job));
        const std::vector<float> mask = Read("relax-rlDeconvolutionRelax");

        const CImagePlaneFloat& o = job.channels[0].input;
        const float low = Percentile(o, 0.2f), high = Percentile(o, 0.999f);
        // The exponent is 11 for -20, 1 for 0 and 0.84 for 20. At 50 the formula reaches 0 and the
        // lower bound of 0.00001 applies.
        const float p = relax > 0 ? std::max(0.00001f, 1.0f - relax * relax / 2500.0f) : 1.0f - relax * 0.5f;
        CImagePlaneFloat blurred;
        GaussianBlur(o, blurred, 6.0f);
        for (int64_t i = 0; i < o.GetPixelCount(); ++i) {
            const float t = blurred.pixels[i];
            // Brightness halfway between the limits gives sin(pi / 4) = 0.707. Exponent 11 lowers
            // that to about 0.022 and 0.84 raises it to about 0.75, so negative thresholds close
            // the mask and positive ones open it.
            const float expected =
                t < low ? 0.0f
                        : (t > high ? 1.0f : std::pow(std::sin((t - low) * 1.5707964f / (high - low)), p));
            ASSERT_NEAR(mask[size_t(i)], expected, 1e-6f)
                << "mask pixel (" << i % 64 << ", " << i / 64 << ")";
            // With so small an exponent even a base of 0.001 becomes about 0.99993, so pixels just
            // above the lower limit are open too.
            if (relax == 50.0f && t > low) {
                ASSERT_GT(mask[size_t(i)], 0.999f) << "p = 0.00001 opens the mask";
            }
        }
    }
}

TEST_F(RLRun, RelaxMaskIsKeptForARadiusChangeAndRebuiltForAThresholdChange) {
    SProcessJob job = MakeJob({channelLuminance}, 32, 32, 9, Star, "keep");
    CRLDeconvolution rl;
    ASSERT_TRUE(rl.Run(STestSignals().Get(), job));
    EXPECT_EQ(rl.GetRelaxMaskStamp(), 9);
    // Replaces the stored mask with a closed one of the same id and size. A run that reuses it
    // must return its input, while one that rebuilds the mask would sharpen the star.
    Put("keep-rlDeconvolutionRelax", 32, 32, [](int, int) { return 0.0f; });

    rl.SetPropertyFloat("rlDeconvolutionRadius", 4.0f);
    EXPECT_EQ(rl.GetRelaxMaskStamp(), 9) << "the radius does not touch the mask";
    ASSERT_TRUE(rl.Run(STestSignals().Get(), job));
    EXPECT_EQ(
        std::memcmp(job.channels[0].output.pixels, job.channels[0].input.pixels, 32 * 32 * sizeof(float)), 0)
        << "the cached (closed) mask must be used";

    rl.SetPropertyFloat("rlDeconvolutionRelaxAdj", 10.0f);
    EXPECT_EQ(rl.GetRelaxMaskStamp(), 0) << "a threshold change drops the mask";
    ASSERT_TRUE(rl.Run(STestSignals().Get(), job));
    EXPECT_EQ(rl.GetRelaxMaskStamp(), 9);
    // The index is pixel (30, 16), six rows above the star's centre, where the star still gives
    // about 0.05 + 0.8 * exp(-2) = 0.16.
    EXPECT_GT(Read("keep-rlDeconvolutionRelax")[32 * 16 + 30], 0.0f)
        << "the mask near the star is rebuilt open";
}

TEST(RLStep, PixelsWithoutBlurredLightKeepTheirValue) {
    CImagePlaneFloat u, o, mask, out;
    FillPlane(u, "u", 20, 20, [](int, int) { return 0.0f; });
    FillPlane(o, "o", 20, 20, [](int, int) { return 0.5f; });
    FillPlane(mask, "m", 20, 20, [](int, int) { return 1.0f; });
    // The mask is fully open, so only the rule for a blur of 0 can keep these pixels. Without it
    // the step would divide by 0. `out` starts empty and is given its size by the step.
    RLStep(u, out, o, mask, 2.5f);
    ASSERT_EQ(out.width, 20);
    for (int64_t i = 0; i < 400; ++i)
        ASSERT_EQ(out.pixels[i], 0.0f) << "pixel " << i << " where the blur is 0";

    // Written over its own estimate, the step still reads the old values.
    CImagePlaneFloat v, copy;
    FillPlane(v, "v", 20, 20, [](int x, int y) { return 0.1f + 0.5f * NoiseAt(x, y); });
    // The separate result has to be made first, since the next call overwrites the estimate it is
    // computed from.
    RLStep(v, copy, o, mask, 2.5f);
    RLStep(v, v, o, mask, 2.5f);
    // The plane keeps its id when it is both input and output.
    EXPECT_EQ(v.id, CString("v"));
    EXPECT_EQ(std::memcmp(v.pixels, copy.pixels, 400 * sizeof(float)), 0);
}

TEST_F(RLRun, RestartStopsTheIterations) {
    const struct {
        int channels;
        float iterations;
        bool complete;
    } cases[] = {
        {1, 4.0f, false}, // stopped after the first of four iterations
        {1, 1.0f, true},  // the only iteration of the only channel was done
        {2, 1.0f, false}, // the second channel was skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.iterations << " iterations");
        SProcessJob job = c.channels == 1 ? MakeJob({channelLuminance}, 32, 32, 2, Star, "stop")
                                          : MakeJob({channelRed, channelBlue}, 32, 32, 2, Star, "stop");
        CRLDeconvolution rl;
        rl.SetPropertyFloat("rlDeconvolutionIterations", c.iterations);
        STestSignals signals;
        // Set before Run starts, so the first check already sees it. The cases show that a stopped
        // run reports false only when work was left: one iteration on one channel is complete in
        // spite of the event.
        signals.restart.Set();
        EXPECT_EQ(rl.Run(signals.Get(), job), c.complete);
    }
}

TEST(RLDeconvolution, Properties) {
    CRLDeconvolution rl;
    EXPECT_EQ(Property(rl, "rlDeconvolutionIterations"), 16.0f);
    EXPECT_EQ(Property(rl, "rlDeconvolutionRadius"), 2.5f);
    EXPECT_EQ(Property(rl, "RLDECONVOLUTIONRELAXADJ"), 0.0f);
    bool flag = false;
    EXPECT_TRUE(rl.GetPropertyBool("rlDeconvolutionProcess", flag) && flag);
    EXPECT_FALSE(rl.SetPropertyBool("rlDeconvolutionProcess", false));
    float value;
    EXPECT_FALSE(rl.GetPropertyFloat("hdrCurvesIntensity", value));

    // Iteration counts are truncated and kept within 0..kMaxIterations.
    const struct {
        float set;
        float read;
    } counts[] = {{3.9f, 3.0f}, {-2.0f, 0.0f}, {1e9f, float(CRLDeconvolution::kMaxIterations)}, {NAN, 0.0f}};
    // 3.9 becomes 3, while -2 and NaN become 0. The limits have to be applied before the
    // conversion, because turning NaN or a float beyond the int range into an int is undefined in
    // C++.
    for (const auto& c : counts) {
        rl.SetPropertyFloat("rlDeconvolutionIterations", c.set);
        EXPECT_EQ(Property(rl, "rlDeconvolutionIterations"), c.read) << "set " << c.set;
    }
}

TEST_F(RLRun, NoIterationCopiesTheInput) {
    SProcessJob job = MakeJob({channelLuminance}, 16, 16, 1, Star, "none");
    CRLDeconvolution rl;
    rl.SetPropertyFloat("rlDeconvolutionIterations", 0.0f);
    // Even without an iteration Run has to fill the output plane, since the caller takes its
    // pixels as the result.
    ASSERT_TRUE(rl.Run(STestSignals().Get(), job));
    EXPECT_EQ(std::memcmp(job.channels[0].output.pixels, job.channels[0].input.pixels, 256 * sizeof(float)),
              0);
}

TEST(RLDeconvolution, PayloadPerFileVersion) {
    for (uint32_t version : {52u, 53u, 54u}) {
        SCOPED_TRACE(::testing::Message() << "file version " << version);
        SPayload payload;
        WriteInt32(payload.bytes, 24);                        // iterations
        WriteFloat(payload.bytes, 4.5f);                      // radius
        // Version 52 has no such field. Reading it anyway would take the mask stamp for a float
        // and then run past the end, so the loader must go by the version and leave the value at
        // 0.
        if (version >= 53) WriteFloat(payload.bytes, -12.0f); // relax adjust
        WriteInt32(payload.bytes, 77);                        // relax mask stamp
        payload.Rewind();
        CWorkspaceIO io(&payload.bytes, version, "/");
        CRLDeconvolution rl;
        rl.LoadData(io);
        EXPECT_EQ(payload.Left(), 0);
        EXPECT_EQ(Property(rl, "rlDeconvolutionIterations"), 24.0f);
        EXPECT_EQ(Property(rl, "rlDeconvolutionRadius"), 4.5f);
        EXPECT_EQ(Property(rl, "rlDeconvolutionRelaxAdj"), version >= 53 ? -12.0f : 0.0f);
        EXPECT_EQ(rl.GetRelaxMaskStamp(), 77);

        SPayload again;
        CWorkspaceIO out(&again.bytes, kWorkspaceVersion, "/");
        rl.SaveData(out);
        // Saving uses the current layout whatever version was loaded: four fields of 4 bytes each,
        // the relax adjust included.
        EXPECT_EQ(again.bytes.GetSize(), 16);
        again.Rewind();
        CWorkspaceIO in(&again.bytes, kWorkspaceVersion, "/");
        CRLDeconvolution copy;
        copy.LoadData(in);
        EXPECT_EQ(Property(copy, "rlDeconvolutionRelaxAdj"), Property(rl, "rlDeconvolutionRelaxAdj"));
        // The stamp has to survive saving, or a reloaded process would not recognise its cached
        // mask.
        EXPECT_EQ(copy.GetRelaxMaskStamp(), 77);
    }
}
