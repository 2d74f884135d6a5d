// The process chain: process kinds and properties, up-to-date checks, passes that reuse cached
// results, changes and restarts during a pass, and the saved payload.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "image/ImageStore.h"
#include "processing/HDRCurves.h"
#include "processing/ProcessChain.h"
#include "processing/RLDeconvolution.h"
#include "tests/processing/ProcessingTestFixture.h"

namespace {

// Drives a CProcessChain against an image store in a temporary folder and checks which entries
// run, what they read and which buffers they leave. The fixture stores a synthetic "N-Stacked"
// image and draws an input stamp; a test then enables entries, calls Pass and compares stored
// pixels with RunAlone, which runs a clone of one process on the same input. Some tests swap the
// stacked pixels under an unchanged stamp, so a needless rerun shows in the output. An entry stamp
// of 0 means stale, and a finished pass lifts it above the input stamp. Payload tests save and
// load the same state.
constexpr int kWidth = 48, kHeight = 40;

// The spot is centred at (20, 18), so swapping x and y, as some tests do, gives a clearly
// different image. Values stay between 0.04 and 0.77 (0.04 + 0.7 + 0.03).
float Sky(int x, int y) {
    const float dx = float(x - 20), dy = float(y - 18);
    return 0.04f + 0.7f * std::exp(-(dx * dx + dy * dy) / 30.0f) + 0.03f * NoiseAt(x, y, 5);
}

// A process that counts its runs, copies its input and can change a parameter of its chain while
// it runs (as the user interface may during a pass).
struct SProbeShared {
    // Not owned. Run calls back through it when changeDuringRun is set, so the chain must be alive
    // then.
    CProcessChain* chain = nullptr;
    // Counted here and not in the process, because a pass runs a clone and its own members go away
    // with it.
    int runs = 0;
    bool changeDuringRun = false;
};

// The counter behind m_shared is common to a process and its clones, while m_param and m_result
// belong to one object. What a clone computes therefore reaches the chain's own process only
// through CopyResultsFrom.
class CProbeProcess : public IProcess {
public:
    explicit CProbeProcess(SProbeShared* shared) : m_shared(shared) {}
    std::unique_ptr<IProcess> Clone() const override { return std::make_unique<CProbeProcess>(*this); }
    bool GetPropertyBool(const CString&, bool&) const override { return false; }
    bool SetPropertyBool(const CString&, bool) override { return false; }
    bool GetPropertyFloat(const CString& name, float& value) const override {
        if (name.EqualsNoCase("probeParam"))
            value = m_param;
        else if (name.EqualsNoCase("probeResult"))
            value = float(m_result);
        else
            return false;
        return true;
    }
    bool SetPropertyFloat(const CString& name, float value) override {
        if (!name.EqualsNoCase("probeParam")) return false;
        m_param = value;
        return true;
    }
    CString GetName() const override { return "probeProcess"; }
    void CopyResultsFrom(const IProcess& other) override {
        // The cast is unchecked, so `other` must be a CProbeProcess too. m_param is left out on
        // purpose of the contract: a clone holds the parameters from the start of the pass and
        // must not overwrite newer ones.
        m_result = static_cast<const CProbeProcess&>(other).m_result;
    }
    void LoadData(CWorkspaceIO&) override {}
    void SaveData(CWorkspaceIO&) override {}
    bool Run(const SUpdateSignals&, SProcessJob& job) override {
        // The result is the number of the run, 1 for the first and 2 for the second, so a test can
        // tell which pass a copied result came from.
        m_result = ++m_shared->runs;
        // The change goes to the chain, not to this object. Adding 1 to the value this run started
        // with (0 becomes 1) makes it a real change. It also needs a chain that accepts property
        // calls while Run is still busy.
        if (m_shared->changeDuringRun) m_shared->chain->SetPropertyFloat("probeParam", m_param + 1.0f);
        for (SProcessChannel& channel : job.channels)
            for (int64_t i = 0; i < channel.output.GetPixelCount(); ++i)
                channel.output.pixels[i] = channel.input.pixels[i];
        return true;
    }

private:
    SProbeShared* m_shared;
    float m_param = 0.0f;
    int m_result = 0;
};

class ProcessChainTest : public StoreTest {
protected:
    void SetUp() override {
        // The base set-up has to come first: it empties the store and selects the new cache
        // folder, so an image put there earlier would be lost.
        StoreTest::SetUp();
        // The order fixes the indices used below: HDR is entry 0 and RL is entry 1. Both start
        // disabled.
        m_chain.AddProcess(processHDRCurves);
        m_chain.AddProcess(processRLDeconvolution);
        PutStacked([](int x, int y) { return Sky(x, y); });
        m_stamp = NextUpdateStamp();
    }

    void PutStacked(const std::function<float(int, int)>& f) { Put("N-Stacked", kWidth, kHeight, f); }

    // The job the stack hands to a pass: one channel named N.
    SProcessJob StackJob() const {
        // Just the ids, the kind and the stamp are filled in. The planes stay empty, so fetching
        // the input and storing the output is left to RunPass.
        SProcessJob job;
        job.inputStamp = m_stamp;
        SProcessChannel channel;
        channel.kind = channelLuminance;
        channel.baseId = "N";
        channel.inputId = "N-Stacked";
        channel.outputId = "N-Processed";
        job.channels.Add(std::move(channel));
        return job;
    }

    bool Pass(bool restart = false) {
        // The events must outlive the call, since Get hands out pointers to them. A restart is set
        // before the pass begins, so a process meets it at its first check. The returned flag says
        // that something ran, not that it finished: a restarted pass gives true as well.
        STestSignals signals;
        if (restart) signals.restart.Set();
        bool ran = false;
        m_chain.RunPass(signals.Get(), StackJob(), ran);
        return ran;
    }

    // ASSERT_TRUE returns from the function it stands in, here the helper, so after a failure the
    // calling test still goes on.
    void Enable(const char* name, bool value) { ASSERT_TRUE(m_chain.SetPropertyBool(name, value)) << name; }

    bool UpToDate() {
        bool anyEnabled = false;
        return m_chain.IsUpToDate(m_stamp, anyEnabled);
    }

    // A process of the kind run directly on the pixels of `inputId`, with the chain's parameters and
    // cached masks.
    std::vector<float> RunAlone(const char* processName, const CString& inputId) {
        // Working on a clone leaves the chain's process as it is. The job repeats the pass's base
        // id and stamp, which lets the clone find the masks the pass stored. `inputId` must name a
        // stored buffer of kWidth by kHeight pixels: pixel (5, 2) is read at 2 * 48 + 5 = 101.
        std::unique_ptr<IProcess> process = m_chain.FindProcess(processName)->Clone();
        const std::vector<float> input = Read(inputId);
        SProcessJob job = MakeJob(
            {channelLuminance}, kWidth, kHeight, m_stamp,
            [&](int, int x, int y) { return input[size_t(y * kWidth + x)]; }, "N");
        EXPECT_TRUE(process->Run(STestSignals().Get(), job));
        return PixelsOf(job.channels[0].output);
    }

    // Looks for the file on disk, because a buffer held in memory would not prove that it was
    // cached.
    bool Cached(const char* id) {
        GetImageStore().FlushCacheWrites(); // results are written behind the pass
        return std::filesystem::exists(m_root + "/cache/" + id + ".pbuffer");
    }

    CProcessChain m_chain;
    UpdateStamp m_stamp = 0;
};

} // namespace

TEST(ProcessChain, ProcessKindsAndNames) {
    CProcessChain chain;
    // Unknown kinds must be ignored without adding an empty entry, which would shift the indices
    // of later ones.
    for (int kind : {-1, 1, 2, 4, 5})
        chain.AddProcess(kind);
    EXPECT_EQ(chain.GetProcessCount(), 0) << "only kinds 0 and 3 exist";
    chain.AddProcess(processHDRCurves);
    chain.AddProcess(processRLDeconvolution);
    ASSERT_EQ(chain.GetProcessCount(), 2);
    EXPECT_NE(dynamic_cast<CHDRCurves*>(chain.FindProcess("HDRCURVESPROCESS")), nullptr);
    EXPECT_NE(dynamic_cast<CRLDeconvolution*>(chain.FindProcess("rlDeconvolutionProcess")), nullptr);
    // Names are matched whole, though without regard to case, so the start of a name finds
    // nothing.
    EXPECT_EQ(chain.FindProcess("hdrCurves"), nullptr);
    EXPECT_FALSE(chain.IsEntryEnabled(0)) << "a new process starts disabled";
    EXPECT_EQ(chain.GetEntryStamp(0), 0);

    bool value = true;
    EXPECT_TRUE(chain.GetPropertyBool("hdrCurvesProcessEnabled", value));
    EXPECT_FALSE(value);
    // `value` is false from the query before, so the true expected next can only have been written
    // by this call.
    EXPECT_TRUE(chain.GetPropertyBool("rlDeconvolutionProcess", value)) << "asked of the processes";
    EXPECT_TRUE(value);
    EXPECT_FALSE(chain.GetPropertyBool("stackShow", value));
    float number = 0;
    EXPECT_TRUE(chain.GetPropertyFloat("rlDeconvolutionRadius", number));
    EXPECT_EQ(number, 2.5f);
    EXPECT_FALSE(chain.SetPropertyFloat("useDrizzle", 1.0f));

    // Starts as true so that the false below proves the call wrote it. Entry stamp and input stamp
    // are both 0 here, and that must still count as stale.
    bool anyEnabled = true;
    EXPECT_FALSE(chain.IsUpToDate(0, anyEnabled)) << "new entries must be computed";
    EXPECT_FALSE(anyEnabled);
    CProcessChain empty;
    EXPECT_TRUE(empty.IsUpToDate(1000, anyEnabled)) << "an empty chain is up to date";
}

TEST_F(ProcessChainTest, BothProcessesStoreIntermediateAndFinalResults) {
    Enable("hdrCurvesProcessEnabled", true);
    Enable("rlDeconvolutionProcessEnabled", true);
    EXPECT_TRUE(Pass());
    const std::vector<float> hdr = Read("N-hdrCurvesProcess");
    // Read returns an empty vector for a missing buffer, so the size, 48 * 40 = 1920, is checked
    // before the pixels are compared.
    ASSERT_EQ(hdr.size(), size_t(kWidth * kHeight)) << "HDR output under \"%s-%s\" of N and its name";
    // The vectors are compared without a tolerance, so a process has to give the same floats on
    // each run with equal input and parameters.
    EXPECT_EQ(hdr, RunAlone("hdrCurvesProcess", "N-Stacked"));
    EXPECT_EQ(Read("N-Processed"), RunAlone("rlDeconvolutionProcess", "N-hdrCurvesProcess"))
        << "RL sharpens HDR's output into \"-Processed\"";
    EXPECT_TRUE(Cached("N-hdrCurvesProcess") && Cached("N-Processed")) << "results are written to the cache";
    EXPECT_TRUE(Cached("N-hdrCurvesMask") && Cached("N-rlDeconvolutionRelax"));
    EXPECT_TRUE(UpToDate());
    EXPECT_GT(m_chain.GetEntryStamp(0), m_stamp);
    EXPECT_EQ(static_cast<CHDRCurves*>(m_chain.FindProcess("hdrCurvesProcess"))->GetStatisticsStamp(),
              m_stamp)
        << "the clone's statistics are copied back";
}

TEST_F(ProcessChainTest, ParameterChangesRerunOnlyWhatDependsOnThem) {
    Enable("hdrCurvesProcessEnabled", true);
    Enable("rlDeconvolutionProcessEnabled", true);
    Pass();
    const std::vector<float> hdrBefore = Read("N-hdrCurvesProcess");
    const std::vector<float> rlBefore = Read("N-Processed");
    // Same stamp, other pixels: anything recomputed from the stacked image shows it.
    PutStacked([](int x, int y) { return 0.5f * Sky(y, x); });

    // The radius goes from 2.5 to 4. The stamp drops as soon as the property is set, before the
    // next pass.
    ASSERT_TRUE(m_chain.SetPropertyFloat("rlDeconvolutionRadius", 4.0f));
    EXPECT_GT(m_chain.GetEntryStamp(0), m_stamp);
    EXPECT_EQ(m_chain.GetEntryStamp(1), 0) << "only RL's entry is made stale";
    EXPECT_FALSE(UpToDate());
    Pass();
    // A rerun would have read the halved and transposed image, so equal pixels show that the
    // cached result was used.
    EXPECT_EQ(Read("N-hdrCurvesProcess"), hdrBefore) << "HDR must not run for an RL change";
    EXPECT_NE(Read("N-Processed"), rlBefore);
    EXPECT_EQ(Read("N-Processed"), RunAlone("rlDeconvolutionProcess", "N-hdrCurvesProcess"));
    EXPECT_TRUE(UpToDate());

    // An HDR change reruns HDR and then RL on its new output.
    ASSERT_TRUE(m_chain.SetPropertyFloat("hdrCurvesIntensity", 70.0f));
    Pass();
    // HDR's output now differs for two reasons, the new intensity and the swapped pixels it reads
    // for the first time.
    EXPECT_NE(Read("N-hdrCurvesProcess"), hdrBefore);
    EXPECT_EQ(Read("N-Processed"), RunAlone("rlDeconvolutionProcess", "N-hdrCurvesProcess"));
}

TEST_F(ProcessChainTest, SwitchingRLOffAndOnReusesHDRsResult) {
    Enable("hdrCurvesProcessEnabled", true);
    Enable("rlDeconvolutionProcessEnabled", true);
    Pass();
    const std::vector<float> hdr = Read("N-hdrCurvesProcess");
    PutStacked([](int, int) { return 0.9f; }); // would show if HDR ran again

    // The last enabled process writes to "-Processed". HDR moves into that place here, so its
    // result is still valid but lies under the wrong id.
    Enable("rlDeconvolutionProcessEnabled", false);
    EXPECT_TRUE(Pass());
    EXPECT_EQ(Read("N-Processed"), hdr) << "HDR, now last, copies its cached result to \"-Processed\"";
    EXPECT_TRUE(UpToDate());

    Enable("rlDeconvolutionProcessEnabled", true);
    // Before this pass "-Processed" holds HDR's result and RL is about to overwrite it, so HDR's
    // pixels must be available under their own id by then.
    Pass();
    EXPECT_EQ(Read("N-hdrCurvesProcess"), hdr) << "HDR, no longer last, keeps its result";
    EXPECT_EQ(Read("N-Processed"), RunAlone("rlDeconvolutionProcess", "N-hdrCurvesProcess"));

    // Switching HDR off makes RL first: it runs on the stacked image itself.
    Enable("hdrCurvesProcessEnabled", false);
    Pass();
    // The stacked image is flat at 0.9 by now and unlike the old HDR result, so RL reading the
    // wrong input would show.
    EXPECT_EQ(Read("N-Processed"), RunAlone("rlDeconvolutionProcess", "N-Stacked"));
}

TEST_F(ProcessChainTest, EnabledFlagSetToItsValueKeepsTheStamp) {
    Enable("hdrCurvesProcessEnabled", true);
    Pass();
    const UpdateStamp stamp = m_chain.GetEntryStamp(0);
    // The name is given in another case, yet it must reach the same flag. Resetting the stamp here
    // would cost a needless pass.
    EXPECT_TRUE(m_chain.SetPropertyBool("HDRCurvesProcessEnabled", true)) << "handled";
    EXPECT_EQ(m_chain.GetEntryStamp(0), stamp);
    EXPECT_TRUE(UpToDate());
    EXPECT_TRUE(m_chain.SetPropertyBool("hdrCurvesProcessEnabled", false));
    EXPECT_EQ(m_chain.GetEntryStamp(0), 0);
    EXPECT_FALSE(m_chain.SetPropertyBool("hdrCurvesProcess", false)) << "the process's own flag is read only";
}

TEST_F(ProcessChainTest, DisabledChainRunsNothing) {
    // Pass returns the flag RunPass set, so false means that no process was run.
    EXPECT_FALSE(Pass()) << "ran-something";
    EXPECT_FALSE(Store().HasBuffer("N-Processed")) << "no \"-Processed\" buffer without a process";
    EXPECT_FALSE(Store().HasBuffer("N-hdrCurvesMask"));
    bool anyEnabled = true;
    // Without these stamps a chain with nothing enabled would stay stale and keep asking for
    // another pass.
    EXPECT_TRUE(m_chain.IsUpToDate(m_stamp, anyEnabled)) << "the pass still stamps the entries";
    EXPECT_FALSE(anyEnabled);
}

TEST_F(ProcessChainTest, NewStackedImagesRerunEverything) {
    Enable("hdrCurvesProcessEnabled", true);
    Enable("rlDeconvolutionProcessEnabled", true);
    Pass();
    const std::vector<float> hdr = Read("N-hdrCurvesProcess");
    PutStacked([](int x, int y) { return 0.5f * Sky(y, x); });
    // The stamp is drawn after the first pass has stamped its entries, so it is newer than theirs.
    // That alone makes them stale; no property changes here.
    m_stamp = NextUpdateStamp();
    EXPECT_FALSE(UpToDate());
    Pass();
    EXPECT_NE(Read("N-hdrCurvesProcess"), hdr);
    EXPECT_EQ(Read("N-hdrCurvesProcess"), RunAlone("hdrCurvesProcess", "N-Stacked"));
    EXPECT_TRUE(UpToDate());
}

TEST_F(ProcessChainTest, ChangeDuringAPassLeavesTheStampsAtZero) {
    SProbeShared probe;
    probe.chain = &m_chain;
    // The probe becomes entry 2, behind HDR and the disabled RL. As the last enabled process it
    // writes "-Processed".
    m_chain.AddProcess(std::make_unique<CProbeProcess>(&probe));
    Enable("hdrCurvesProcessEnabled", true);
    Enable("probeProcessEnabled", true);

    probe.changeDuringRun = true;
    EXPECT_TRUE(Pass());
    EXPECT_EQ(probe.runs, 1);
    // The loop covers HDR, whose own parameters did not change, and RL, which was disabled. The
    // change voids the stamps of the whole chain, not just the probe's.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_chain.GetEntryStamp(i), 0) << "entry " << i << " after a changed pass";
    EXPECT_FALSE(UpToDate()) << "the stack must process again";
    // Starts at -1 so that the 0 expected below must come from the process.
    float result = -1;
    m_chain.GetPropertyFloat("probeResult", result);
    EXPECT_EQ(result, 0.0f) << "results of a changed pass are not copied back";
    EXPECT_EQ(static_cast<CHDRCurves*>(m_chain.FindProcess("hdrCurvesProcess"))->GetStatisticsStamp(), 0);

    probe.changeDuringRun = false;
    // This pass starts with the changed parameter and nothing disturbs it, so its stamps and
    // results may be kept.
    Pass();
    EXPECT_EQ(probe.runs, 2) << "the later pass processes again";
    EXPECT_TRUE(UpToDate());
    m_chain.GetPropertyFloat("probeResult", result);
    // The shared counter went from 1 to 2. The 1 of the first pass was never copied back.
    EXPECT_EQ(result, 2.0f);
}

TEST_F(ProcessChainTest, RestartedPassCachesNothingIncomplete) {
    Enable("hdrCurvesProcessEnabled", true);
    Enable("rlDeconvolutionProcessEnabled", true);
    // The event is already set when HDR runs, and HDR still finishes. RL, at its default of 16
    // iterations, stops early and leaves a partial plane, which the chain has to drop.
    EXPECT_TRUE(Pass(/*restart=*/true));
    EXPECT_TRUE(Store().HasBuffer("N-hdrCurvesProcess")) << "HDR completed before RL was stopped";
    EXPECT_FALSE(Store().HasBuffer("N-Processed")) << "RL's stopped output must be neither stored nor cached";
    // HDR's stamp stays 0 even though its buffer is complete, because stamps are given for a
    // finished pass.
    EXPECT_EQ(m_chain.GetEntryStamp(0), 0);
    EXPECT_EQ(m_chain.GetEntryStamp(1), 0);
    EXPECT_FALSE(UpToDate());

    Pass();
    EXPECT_TRUE(UpToDate());
    const std::vector<float> done = Read("N-Processed");
    EXPECT_EQ(done, RunAlone("rlDeconvolutionProcess", "N-hdrCurvesProcess"));

    // A stopped rerun leaves the last complete result in place.
    m_chain.SetPropertyFloat("rlDeconvolutionIterations", 5.0f);
    // With 5 iterations set, RL is stopped before its last one. Storing that plane would replace a
    // good image with a half-sharpened one.
    Pass(/*restart=*/true);
    EXPECT_EQ(Read("N-Processed"), done);
    EXPECT_FALSE(UpToDate());
}

TEST_F(ProcessChainTest, ParametersChangeSafelyWhileAWorkerRunsPasses) {
    Enable("hdrCurvesProcessEnabled", true);
    Enable("rlDeconvolutionProcessEnabled", true);
    // Written by the worker and read by the loop below, hence atomic. It ends the loop once the
    // eight passes are over.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 8; ++i)
            Pass();
        done = true;
    });
    for (int i = 0; !done; ++i) {
        // Even turns set the radius and odd turns the intensity, to values from 40 to 46: turn 0
        // sets radius 40, turn 1 sets intensity 41, turn 8 sets radius 41. Changing values keep
        // making entries stale under the running pass.
        m_chain.SetPropertyFloat(i % 2 ? "hdrCurvesIntensity" : "rlDeconvolutionRadius", float(40 + i % 7));
        float value;
        bool flag;
        // The values read are not checked, since they depend on timing. The reads are here to
        // overlap with the worker's passes.
        m_chain.GetPropertyFloat("hdrCurvesK1", value);
        m_chain.GetPropertyBool("rlDeconvolutionProcessEnabled", flag);
        std::this_thread::yield();
    }
    // After the join nothing changes parameters any more. The worker's last pass may have been
    // disturbed and left stamps at 0, so one more pass is needed before the checks.
    worker.join();
    Pass();
    EXPECT_TRUE(UpToDate()) << "a pass without changes brings the chain up to date";
    EXPECT_EQ(Read("N-hdrCurvesProcess"), RunAlone("hdrCurvesProcess", "N-Stacked"));
    EXPECT_EQ(Read("N-Processed"), RunAlone("rlDeconvolutionProcess", "N-hdrCurvesProcess"));
}

TEST_F(ProcessChainTest, PayloadRoundTrip) {
    Enable("hdrCurvesProcessEnabled", true);
    m_chain.SetPropertyFloat("hdrCurvesIntensity", 62.0f);
    m_chain.SetPropertyFloat("rlDeconvolutionIterations", 9.0f);
    // HDR runs alone, so it is both first and last, and its result is stored as "N-Processed" with
    // nothing under its own id.
    Pass();

    SPayload payload;
    CWorkspaceIO out(&payload.bytes, kWorkspaceVersion, "/");
    m_chain.SaveData(out);
    // Saving leaves the position behind the last byte, so reading has to start again from 0.
    payload.Rewind();
    CWorkspaceIO in(&payload.bytes, kWorkspaceVersion, "/");
    CProcessChain loaded;
    loaded.LoadData(in);
    EXPECT_EQ(payload.Left(), 0);
    ASSERT_EQ(loaded.GetProcessCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(loaded.GetEntryStamp(i), m_chain.GetEntryStamp(i)) << "entry " << i;
        EXPECT_EQ(loaded.IsEntryEnabled(i), m_chain.IsEntryEnabled(i)) << "entry " << i;
    }
    for (const char* name : {"hdrCurvesIntensity", "hdrCurvesK1", "rlDeconvolutionIterations"}) {
        // The start values differ, so a name that neither chain handles fails the comparison.
        float a = 0, b = 1;
        loaded.GetPropertyFloat(name, a);
        m_chain.GetPropertyFloat(name, b);
        EXPECT_EQ(a, b) << name;
    }
    bool anyEnabled = false;
    EXPECT_TRUE(loaded.IsUpToDate(m_stamp, anyEnabled));

    // The loaded chain keeps the was-first/was-last flags: with RL switched on, HDR's result is
    // taken from "-Processed" instead of running HDR again.
    PutStacked([](int, int) { return 0.9f; });
    // Has to be read before the pass below, in which RL overwrites "N-Processed".
    const std::vector<float> hdr = Read("N-Processed");
    ASSERT_TRUE(loaded.SetPropertyBool("rlDeconvolutionProcessEnabled", true));
    bool ran = false;
    // The temporary signals live until the end of this statement, so the pointers Get returns stay
    // valid for the whole pass.
    loaded.RunPass(STestSignals().Get(), StackJob(), ran);
    EXPECT_EQ(Read("N-hdrCurvesProcess"), hdr);
}

TEST(ProcessChainPayload, OlderFilesCarryExtraRecords) {
    // Version 45 still has the extra records and 46 is the first without them, so both sides of
    // the limit are covered.
    for (uint32_t version : {45u, 46u}) {
        SCOPED_TRACE(::testing::Message() << "file version " << version);
        SPayload payload;
        WriteInt32(payload.bytes, 1);         // entries
        WriteInt32(payload.bytes, 321);       // stamp
        WriteInt32(payload.bytes, 1 | 2 | 4); // enabled, was first, was last
        WriteString(payload.bytes, "hdrCurvesProcess");
        WriteFloat(payload.bytes, 40.0f); // intensity, light, dark (version 42 on)
        WriteFloat(payload.bytes, 0.0f);
        WriteFloat(payload.bytes, 5.0f);
        // The block is a count followed by a number and a string for each record. A loader that
        // skipped this step would leave these bytes unread.
        if (version < 46) {
            WriteInt32(payload.bytes, 2);
            WriteInt32(payload.bytes, 7);
            WriteString(payload.bytes, "legacy");
            WriteInt32(payload.bytes, 8);
            WriteString(payload.bytes, "record");
        }
        payload.Rewind();
        CWorkspaceIO io(&payload.bytes, version, "/");
        CProcessChain chain;
        chain.LoadData(io);
        EXPECT_EQ(payload.Left(), 0) << "the extra records must be read and dropped";
        ASSERT_EQ(chain.GetProcessCount(), 1);
        EXPECT_EQ(chain.GetEntryStamp(0), 321);
        EXPECT_TRUE(chain.IsEntryEnabled(0));
        float dark = 0;
        chain.GetPropertyFloat("hdrCurvesDarkAdj", dark);
        EXPECT_EQ(dark, 5.0f);
    }
}

TEST(ProcessChainPayload, BadPayloadsFailAsCorruptAndKeepTheChain) {
    const struct {
        const char* what;
        int32_t count;
        const char* name;
    } cases[] = {
        {"a name that names no process", 1, "sharpenProcess"},
        {"a negative entry count", -1, "hdrCurvesProcess"},
        {"a count beyond the payload", 5000, "hdrCurvesProcess"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SPayload payload;
        WriteInt32(payload.bytes, c.count);
        WriteInt32(payload.bytes, 1);
        WriteInt32(payload.bytes, 1);
        WriteString(payload.bytes, c.name);
        // These 64 zero bytes give the first entry something to read after its name. They are far
        // too few for 5000 entries, which would need 20000 bytes even at 4 bytes each.
        for (int i = 0; i < 16; ++i)
            WriteInt32(payload.bytes, 0);
        payload.Rewind();
        CWorkspaceIO io(&payload.bytes, kWorkspaceVersion, "/");
        CProcessChain chain;
        // The chain holds an entry before the load, so the count at the end can show whether a
        // failed load emptied or extended it.
        chain.AddProcess(processRLDeconvolution);
        try {
            chain.LoadData(io);
            // Reached when LoadData returns normally. An exception of another type is not caught
            // here and fails the test through the framework.
            ADD_FAILURE() << "the load must fail";
        } catch (const CException& e) {
            EXPECT_EQ(e.GetText(), CString("Invalid or corrupt file."));
        }
        EXPECT_EQ(chain.GetProcessCount(), 1) << "a failed load leaves the entries as they were";
    }
}
