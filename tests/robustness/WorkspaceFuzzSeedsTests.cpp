// The committed seed corpus of the workspace fuzz target is generated here, so the seeds follow
// the file format as the node kinds write it. Normal runs check the committed files against the
// generator and that each opens; running with STARLOOM_WRITE_FUZZ_SEEDS=1 rewrites them in
// tests/fuzz/corpus/workspace/. Seeds name the frames of WorkspaceFrames.h by relative path,
// which the fuzz target writes into its own folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Random.h"
#include "tests/fixtures/CommittedSeed.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "tests/robustness/RichWorkspace.h"
#include "tests/robustness/RobustnessSupport.h"
#include "tests/robustness/WorkspaceFrames.h"
#include "workspace/ImageNode.h"

namespace {

struct SSeed {
    std::string name;
    std::vector<uint8_t> bytes;
    // Every seed but a few regression cases opens, so the fuzzer starts from files that reach
    // every payload reader.
    std::string opening = "<opened>";
};

// A FITS frame's payload as versions before 51 wrote it (no capture fields, no colour base id).
CWorkspaceBytes& OldFrame(CWorkspaceBytes& bytes, const std::string& path, int channels,
                          const std::string& camera) {
    return bytes.String(path)
        .String(path)
        .Int32(0)
        .Int32(6)
        .Int32(4)
        .Int32(channels)
        .Int32(30)
        .String(camera)
        .Float(1.0f)
        .Float(1.0f);
}

class CSeedMaker {
public:
    CSeedMaker() { WriteRichWorkspaceFrames(m_folder.GetPath()); }

    // A workspace of every node kind, computed.
    std::vector<uint8_t> Rich() {
        const std::string path = m_folder.File("rich.starloom");
        CStarloomApp app(nullptr, 1);
        app.SetAutoStartEngine(false);
        app.NewWorkspace(CString(path));
        BuildRichWorkspace(app, m_folder.GetPath());
        app.CloseWorkspace();
        return ReadFileBytes(path);
    }

    // Saves a workspace built through the program's own commands.
    std::vector<uint8_t> Saved(const std::string& title,
                               void (*build)(CWorkspaceDoc&, const CString& folder)) {
        const std::string path = m_folder.File(title + ".starloom");
        CWorkspaceDoc doc;
        doc.New(CString(path));
        // Colour base ids and cache keys are drawn at random; the seeds must not change.
        SeedRandom(14);
        build(doc, CString(m_folder.GetPath()));
        doc.Save();
        return ReadFileBytes(path);
    }

    const CTempFolder& Folder() const { return m_folder; }

private:
    CStoreReset m_reset;
    CTempFolder m_folder{"seeds"};
};

std::vector<SSeed> MakeSeeds(CSeedMaker& maker) {
    std::vector<SSeed> seeds;
    seeds.push_back({"empty.starloom", maker.Saved("empty", [](CWorkspaceDoc&, const CString&) {})});
    seeds.push_back(
        {"frames.starloom", maker.Saved("frames", [](CWorkspaceDoc& doc, const CString& folder) {
             doc.AddNode(nullptr, CreateImageNode(doc.TakeNextNodeId(), AppendPath(folder, "a.fts")));
             IImageNode* colour = CreateImageNode(doc.TakeNextNodeId(), AppendPath(folder, "c.fts"));
             doc.AddNode(nullptr, colour);
             // A frame of a folder that is gone, found again by relocation.
             CreateFolderTree(AppendPath(folder, "night2"));
             std::filesystem::copy_file(AppendPath(folder, "a.fts").Std(),
                                        AppendPath(folder, "night2/a.fts").Std());
             doc.AddNode(nullptr, CreateImageNode(doc.TakeNextNodeId(), AppendPath(folder, "night2/a.fts")));
             doc.SetSelection(colour);
             doc.SetZoom(50);
             doc.SetTemperatureUnit(unitFahrenheit);
         })});

    seeds.push_back({"every-kind.starloom", maker.Rich()});

    CWorkspaceBytes v38;
    v38.Header({.version = 38, .nextNodeId = 4}, "old").Folder(1, 2).Envelope(typeFITSImage, 2);
    OldFrame(v38, "a.fts", 1, "").Envelope(typeFITSImage, 3);
    OldFrame(v38, "c.fts", 1, "DSI-C");
    seeds.push_back({"v38-frames.starloom", v38.Bytes()});

    CWorkspaceBytes v51;
    v51.Header({.version = 51, .nextNodeId = 3, .selectedId = 2}, "capture")
        .Folder(1, 1)
        .Envelope(typeFITSImage, 2, 7);
    v51.String("c.fts").String("c.fts").Int32(0).Int32(6).Int32(4).Int32(3).Int32(30).Float(-12.5f);
    for (int field : {2006, 5, 65535, 12, 21, 33, 12, 0})
        v51.Raw({uint8_t(field & 0xFF), uint8_t(field >> 8)});
    v51.String("DSI-C").Float(1.2705f).Float(1.0061f);
    seeds.push_back({"v51-colour-frame.starloom", v51.Bytes()});

    CWorkspaceBytes nested;
    nested.Header({.nextNodeId = 6}, "nested")
        .Folder(1, 1)
        .Folder(2, 2)
        .Folder(3, 0)
        .Folder(4, 1)
        .Envelope(typeFITSImage, 5, 3);
    nested.String("a.fts")
        .String("a.fts")
        .String("")
        .Int32(0)
        .Int32(6)
        .Int32(4)
        .Int32(1)
        .Int32(1)
        .Int32(1)
        .Float(-666.0f);
    for (int field : {1, 1, 65535, 1, 0, 0, 0, 0})
        nested.Raw({uint8_t(field & 0xFF), uint8_t(field >> 8)});
    nested.String("").Float(1.0f).Float(1.0f);
    seeds.push_back({"nested-folders.starloom", nested.Bytes()});

    // Regression cases found by the fuzz target.
    // A frame saved with three channels but no camera and no colour base id, whose folder is
    // gone and whose file turns out to be a colour mosaic once located.
    CWorkspaceBytes lostCamera;
    lostCamera.Header({.nextNodeId = 3}, "lost").Folder(1, 1).Envelope(typeFITSImage, 2, 2);
    lostCamera.String("night2/c.fts").String("c.fts").String("").Int32(0).Int32(1).Int32(0).Int32(3).Int32(1);
    lostCamera.Int32(1).Float(-666.0f).Raw(std::vector<uint8_t>(16, 0)).String("").Float(1.0f).Float(1.0f);
    seeds.push_back({"regress-colour-frame-without-camera.starloom", lostCamera.Bytes()});
    // Stamps and counters at the top of their range, which overflowed the stamp counter.
    seeds.push_back(
        {"regress-stamp-at-top.starloom",
         CWorkspaceBytes().Header({.stampCounter = 5}, "top").Folder(1, 1).Folder(2, 0, 0x7FFFFFFF).Bytes()});
    seeds.push_back({"regress-counter-at-bound.starloom",
                     CWorkspaceBytes()
                         .Header({.nextNodeId = 0x40000000, .stampCounter = 0x40000000}, "bound")
                         .Folder(1, 0)
                         .Bytes()});
    seeds.push_back({"regress-oversized-canvas.starloom", OversizedCanvasWorkspace()});
    // A frame whose pixel scale would give its stack a canvas of millions of rows.
    CWorkspaceBytes scale;
    scale.Header({.nextNodeId = 4}, "scale").Folder(1, 1);
    SStackBytes stack;
    stack.name = "s";
    stack.cacheKey = "s-1";
    scale.Envelope(typeStack, 2, 0).StackBegin(stack, 1);
    SFitsImageBytes image;
    image.path = image.name = "a.fts";
    image.width = 6;
    image.height = 4;
    image.scaleY = 1.7e6f;
    scale.Envelope(typeFITSImage, 3, 3).FitsImage(image).StackFrame(SStackFrameBytes());
    scale.StackChannels({}).ProcessChain({}).StackEnd(stack);
    seeds.push_back({"regress-frame-scale.starloom", scale.Bytes(), kCorruptFileMessage});
    return seeds;
}

} // namespace

TEST(WorkspaceFuzzSeeds, CommittedSeedsMatchTheGeneratorAndOpen) {
    InitRobustnessCore();
    CSeedMaker maker;
    for (const SSeed& seed : MakeSeeds(maker)) {
        const std::string copy = maker.Folder().File(seed.name);
        WriteFileBytes(copy, seed.bytes);
        CWorkspaceDoc doc;
        EXPECT_EQ(OpenFailure(doc, copy), seed.opening) << seed.name;

        CheckCommittedSeed("workspace", seed.name, seed.bytes);
    }
}
