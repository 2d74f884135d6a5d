// Caches that heal: every kind of cache file a stack or a colour frame writes, damaged in each
// way the cache reader refuses (cut short, padded, another magic, a later version, another pixel
// type, no width, a valid file of another size) or deleted, counts as absent: the next update
// makes it again and the picture is the clean one, bit for bit. Loading also raises the stamp
// counter above every stamp the file holds, so no new result takes an old result's stamp.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/StarloomApp.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "tests/robustness/RichWorkspace.h"
#include "tests/robustness/RobustnessSupport.h"

namespace {

namespace fs = std::filesystem;

// Changes a copy of a cache file's bytes in place. An empty result means that the file is to be
// removed, not written with no content.
struct SDamage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
};

// Writes the low byte first whatever the machine's own order, so 99 becomes 63 00 00 00 in hex.
// The cast to unsigned keeps the shift well defined for negative values. There is no range check:
// the caller must have 4 bytes from `at` on.
void PutInt32(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
}

// The reverse of PutInt32, with the same byte order and the same need for 4 bytes from `at` on.
int32_t GetInt32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(bytes[at + size_t(i)]) << (8 * i);
    return int32_t(value);
}

// The offsets follow the cache file's header: magic at 0, version at 4, width at 8, height at 12,
// bytes per pixel at 16, and the pixels from 20. Swapping 4 and 2 bytes per pixel names a type the
// reader knows, but one that no longer fits the length or the caller's request.
const SDamage kDamages[] = {
    {"deleted", [](std::vector<uint8_t>& b) { b.clear(); }},
    {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }},
    {"padded", [](std::vector<uint8_t>& b) { b.insert(b.end(), 8, uint8_t(0)); }},
    {"other magic", [](std::vector<uint8_t>& b) { b[0] ^= 0xFF; }},
    {"later version", [](std::vector<uint8_t>& b) { PutInt32(b, 4, 99); }},
    {"other pixel type", [](std::vector<uint8_t>& b) { PutInt32(b, 16, GetInt32(b, 16) == 4 ? 2 : 4); }},
    {"no width", [](std::vector<uint8_t>& b) { PutInt32(b, 8, 0); }},
    // A complete, valid file of one column less: the wrong picture unless its size is checked.
    {"other size",
     [](std::vector<uint8_t>& b) {
         // A 6 by 4 plane of 2-byte pixels takes 20 + 48 = 68 bytes. It becomes a 5 by 4 plane of
         // 20 + 40 = 60 bytes, whose header and length agree, so only a reader that knows the
         // expected size can refuse it.
         const int32_t width = GetInt32(b, 8), height = GetInt32(b, 12), bpp = GetInt32(b, 16);
         PutInt32(b, 8, width - 1);
         b.resize(20 + size_t(width - 1) * size_t(height) * size_t(bpp));
     }},
};

// The length is compared first, because the subtraction would wrap around for a text shorter than
// the ending.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// SetUp computes one stack completely and keeps the bytes of every cache file in m_clean. The
// tests damage files in m_cache and measure each repair against that copy, so m_clean must not
// change afterwards.
class CacheHealingTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitRobustnessCore();
        WriteStarFrames(m_folder.GetPath());
        WriteWorkspaceFrames(CString(m_folder.GetPath().c_str()));
        m_app = std::make_unique<CStarloomApp>(nullptr, 1);
        // Updates then run only where a test calls ComputeWithoutEngine, so no engine can repair
        // or write a file while the test is damaging it.
        m_app->SetAutoStartEngine(false);
        m_app->NewWorkspace(CString(m_folder.File("sky.starloom").c_str()));
        IImageNode* stack = m_app->NewLuminanceStack(nullptr);
        TArray<CString> paths;
        for (int i = 0; i < 3; ++i)
            paths.Add(CString(StarFramePath(m_folder.GetPath(), i).c_str()));
        m_app->AddImages(stack, paths);
        // Both processes must be on, or their masks and results would not be among the cache files
        // that the tests look up. The number of iterations matters for the running time: the stack
        // test alone repeats the update for 7 kinds of file times 8 kinds of damage, 56 times.
        stack->SetPropertyBool("hdrCurvesProcessEnabled", true);
        stack->SetPropertyBool("rlDeconvolutionProcessEnabled", true);
        stack->SetPropertyFloat("rlDeconvolutionIterations", 2.0f);
        ComputeWithoutEngine(&m_app->GetDocument().GetRoot());
        ASSERT_FALSE(m_app->GetDocument().GetRoot().NeedsUpdate()) << "the clean update did not complete";
        m_cache = GetImageStore().GetCacheFolder().Std();
        // File names are appended directly to this path, so it has to end with a slash.
        if (m_cache.back() != '/') m_cache += '/';
        for (const auto& entry : fs::directory_iterator(m_cache))
            m_clean[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    }
    // The app is shut down and destroyed here, while the temporary folder with its workspace still
    // exists.
    void TearDown() override {
        m_app->Shutdown();
        m_app.reset();
    }

    // The cache file whose name ends with `suffix` (the final image: the one named after the
    // stack's channel, without a suffix of its own). The HDR result under "-hdrCurvesProcess"
    // is the intermediate the RL sharpen starts from.
    std::string FileOf(const std::string& suffix) const {
        // Searches the clean copy and not the disk, so a file is found even while it is damaged or
        // removed. The first match in name order wins, and an empty string means that there is
        // none, which callers must check.
        for (const auto& [name, bytes] : m_clean) {
            if (suffix.empty()) {
                // The final image can be told only by what its name lacks. Cutting the 8
                // characters of ".pbuffer" and adding "-Stacked.pbuffer" must give another known
                // file; this rules out a buffer that does not belong to a stack.
                if (name.find("-Stacked") == std::string::npos && name.find("-Weight") == std::string::npos &&
                    name.find("-Processed") == std::string::npos &&
                    name.find("-hdrCurves") == std::string::npos &&
                    name.find("-rlDeconvolution") == std::string::npos &&

                    m_clean.count(name.substr(0, name.size() - 8) + "-Stacked.pbuffer"))
                    return name;
            } else if (EndsWith(name, suffix + ".pbuffer")) {
                return name;
            }
        }
        return std::string();
    }

    // For failure messages: lists what the clean update did write when an expected file is
    // missing.
    std::string Names() const {
        std::string names;
        for (const auto& entry : m_clean)
            names += entry.first + " ";
        return names;
    }

    // Every cache file as the clean update left it.
    void RestoreClean() {
        // Everything is removed first, so that a file the clean update never wrote cannot survive
        // into the next case.
        for (const auto& entry : fs::directory_iterator(m_cache))
            fs::remove(entry.path());
        for (const auto& [name, bytes] : m_clean)
            WriteFileBytes(m_cache + name, bytes);
    }

    CTempFolder m_folder{"cache-heal"};
    std::unique_ptr<CStarloomApp> m_app;
    std::string m_cache;
    std::map<std::string, std::vector<uint8_t>> m_clean;
};

// Every combination starts from the clean files and an empty store. The damage must first be
// noticed by NeedsUpdate, then one update has to bring back both the final image and the damaged
// file itself with their clean bytes.
TEST_F(CacheHealingTest, EachDamagedCacheFileOfAStackIsMadeAgain) {
    struct SKind {
        const char* name;
        const char* suffix;
        // Results that are also removed so that the damaged file is needed again: a mask is
        // read only when its process runs again on the same stacked images.
        std::vector<const char*> alsoRemoved;
    };
    // The removed results are those that would otherwise be used in place of the damaged file.
    // With the HDR result still cached, for example, its process would not run and a broken mask
    // would go unread.
    const SKind kinds[] = {
        {"final image", "", {}},
        {"stacked image", "-Stacked", {}},
        {"weights", "-Weight", {}},
        {"processed image", "-Processed", {}},
        {"HDR result", "-hdrCurvesProcess", {"-Processed"}},
        {"HDR mask", "-hdrCurvesMask", {"-Processed", "-hdrCurvesProcess"}},
        {"RL relax mask", "-rlDeconvolutionRelax", {"-Processed"}},
    };
    const std::string finalName = FileOf("");
    ASSERT_FALSE(finalName.empty()) << "no final image among the cache files";
    for (const SKind& kind : kinds) {
        const std::string name = FileOf(kind.suffix);
        ASSERT_FALSE(name.empty()) << "no cache file of the " << kind.name;
        for (const SDamage& damage : kDamages) {
            RestoreClean();
            GetImageStore().FreeAll();
            // A copy, since the clean bytes are needed for the comparison below and for the next
            // round.
            std::vector<uint8_t> bytes = m_clean.at(name);
            damage.apply(bytes);
            if (bytes.empty())
                fs::remove(m_cache + name);
            else
                WriteFileBytes(m_cache + name, bytes);
            for (const char* removed : kind.alsoRemoved) {
                ASSERT_FALSE(FileOf(removed).empty())
                    << "no cache file ending in " << removed << " among " << Names();
                fs::remove(m_cache + FileOf(removed));
            }
            IImageNode& root = m_app->GetDocument().GetRoot();
            // Checked before the update runs: a damaged file that looks up to date would never be
            // computed again.
            EXPECT_TRUE(root.NeedsUpdate())
                << "the " << kind.name << " " << damage.name << " looks up to date";
            ComputeWithoutEngine(&root);
            EXPECT_FALSE(root.NeedsUpdate())
                << "the update after the " << kind.name << " " << damage.name << " did not complete";
            // Compared inside EXPECT_TRUE, so a mismatch does not print two whole image files.
            EXPECT_TRUE(ReadFileBytes(m_cache + finalName) == m_clean.at(finalName))
                << "the final image after the " << kind.name << " " << damage.name << " is not the clean one";
            EXPECT_TRUE(ReadFileBytes(m_cache + name) == m_clean.at(name))
                << "the " << kind.name << " " << damage.name << " was not made again as it was";
        }
    }
}

// Damages the three converted channels of one colour frame one file at a time. After each damage
// all three channels are read, so a repair that spoils a neighbouring channel is caught as well.
TEST_F(CacheHealingTest, EachDamagedConvertedColourChannelIsConvertedAgain) {
    std::unique_ptr<IImageNode> frame(CreateImageNode(9, CString(m_folder.File("c.fts").c_str())));
    ASSERT_EQ(frame->GetChannelCount(), 3);
    std::vector<std::vector<uint16_t>> clean;
    for (int c = 0; c < 3; ++c) {
        CImagePlane16 plane;
        frame->GetChannelImage(c, plane);
        ASSERT_FALSE(plane.IsEmpty());
        clean.emplace_back(plane.pixels, plane.pixels + plane.GetPixelCount());
        frame->ReleaseChannelImage(plane);
    }
    // Empties the store, so the later reads cannot be answered from planes still in memory.
    GetImageStore().FreeAll();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(m_cache)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the very beginning, so this is a
        // test for names that start with "c-", the converted channels of c.fts.
        if (name.rfind("c-", 0) == 0) files.push_back(name);
    }
    ASSERT_EQ(files.size(), 3u) << "converted channels in the cache";
    for (const std::string& name : files) {
        const std::vector<uint8_t> good = ReadFileBytes(m_cache + name);
        for (const SDamage& damage : kDamages) {
            std::vector<uint8_t> bytes = good;
            damage.apply(bytes);
            if (bytes.empty())
                fs::remove(m_cache + name);
            else
                WriteFileBytes(m_cache + name, bytes);
            GetImageStore().FreeAll();
            for (int c = 0; c < 3; ++c) {
                CImagePlane16 plane;
                frame->GetChannelImage(c, plane);
                // The vector takes its length from the plane, so a plane with one column less
                // differs from the clean one by its size alone.
                const std::vector<uint16_t> got(plane.pixels, plane.pixels + plane.GetPixelCount());
                EXPECT_TRUE(got == clean[size_t(c)]) << "channel " << c << " after " << name << " "
                                                     << damage.name << " is not the clean conversion";
                frame->ReleaseChannelImage(plane);
            }
            // Puts the good bytes back, so that the next damage is again the only one in the
            // cache.
            WriteFileBytes(m_cache + name, good);
        }
    }
}

} // namespace

namespace {

// A stack of one frame whose saved data holds one stamp far above the header's counter.
std::vector<uint8_t> StackWithHighStamp(int which, int32_t high) {
    // Values 0 to 3 of `which` pick one of these four stamps, 4 the stamp of the frame record and
    // 5 that of the process entry. All the others stay between 3 and 9, so `high` is the only one
    // that can push the counter up.
    std::array<int32_t, 4> stamps = {5, 6, 7, 8};
    if (which < 4) stamps[size_t(which)] = high;
    SProcessBytes process;
    process.stamp = which == 5 ? high : 9;
    process.flags = 1 | 2 | 4;
    return OneFrameStackWorkspace("stamps", 6, 4, stamps, which == 4 ? high : 3, {process});
}

// Loads one workspace for each place a stack can hold a stamp. The high value of 5000 lies far
// above the header's counter of 20, so the next stamp exceeds it only if the loader looked at that
// place too. The names in `places` follow the numbering of StackWithHighStamp and must keep its
// order.
TEST(StampCounter, LoadingRaisesTheCounterAboveEveryStampInStacksSavedData) {
    InitRobustnessCore();
    CTempFolder folder("stamps");
    WriteWorkspaceFrames(CString(folder.GetPath().c_str()));
    const char* const places[] = {"alignment stamp",  "canvas stamp",       "stacking stamp",
                                  "processing stamp", "frame record stamp", "process entry stamp"};
    const int32_t high = 5000;
    for (int which = 0; which < 6; ++which) {
        const std::string path = folder.File("stamps.starloom");
        WriteFileBytes(path, StackWithHighStamp(which, high));
        CWorkspaceDoc doc;
        ASSERT_EQ(OpenFailure(doc, path), "<opened>") << places[which];
        EXPECT_GT(NextUpdateStamp(), high) << "the next stamp after loading a " << places[which] << " of "
                                           << high << " with a counter of 20";
        // Closes the workspace before the next round writes other bytes to the same path.
        doc.Reset();
    }
}

} // namespace
