// Bad input through the public entry points: FITS files given to CreateImageNode and then asked
// for their pixels, workspace files given to CWorkspaceDoc::Load, and cache files met by
// CImageStore::LockPlane. Each case fails with its own clear message (or, for the cache, counts
// as absent) and has no side effect: no file is written or changed, no buffer stays in the
// store, no workspace stays open, no cache folder appears.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/StarloomApp.h"
#include "fits/FITSImage.h"
#include "fits/FitsDecode.h"
#include "tests/fixtures/Gzip.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "tests/robustness/RichWorkspace.h"
#include "tests/robustness/RobustnessSupport.h"
#include "tests/robustness/WorkspaceFrames.h"

namespace {

// Every file below the folder with its bytes, to show that nothing was written or changed.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& folder) {
    // Each folder is entered under its path with empty bytes, so a new empty folder shows up as an
    // extra key. The map sorts by path, which makes two snapshots comparable whatever order the
    // directory is walked in.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files[entry.path().string()] =
            entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : std::vector<uint8_t>{};
    return files;
}

// Turns the exception's message into a std::string, so that it can be cut, compared and printed by
// the test macros.
std::string MessageOf(const CException& e) {
    return e.GetErrorMessage().Std();
}

// The members are built before SetUp runs and destroyed in reverse order, so the temporary folder
// goes away before m_reset does. The folder is new for each test, which lets every test reuse
// plain file names.
class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override { InitRobustnessCore(); }

    CStoreReset m_reset;
    CTempFolder m_folder{"bad"};
};

// An intact 4 by 3 frame of BITPIX 16. Its 12 samples fill exactly 4 * 3 pixels, so whatever a
// case changes afterwards is the only thing wrong with the file.
CFitsWriter Frame16() {
    return CFitsWriter(16, 4, 3).SetSamples({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
}

// A frame whose standard cards are written by hand, so that any of them can be damaged.
CFitsWriter HandWritten(const std::string& naxis1) {
    // The text of naxis1 goes into the card as it is given, which is how a value that no integer
    // can hold, or a quoted text, gets into the header. The other cards describe the same 4 by 3
    // frame of 12 samples as Frame16.
    return CFitsWriter(16, 4, 3)
        .OmitStandardCards()
        .AddRawCard("SIMPLE  =                    T")
        .AddRawCard("BITPIX  =                   16")
        .AddRawCard("NAXIS   =                    2")
        .AddRawCard("NAXIS1  = " + naxis1)
        .AddRawCard("NAXIS2  =                    3")
        .SetSamples({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
}

} // namespace

// All files are written first and a snapshot is taken, then each one is opened. The store must be
// empty after every single case, so a leaked buffer is reported under the name of the file that
// caused it, while the snapshot is compared once at the end for all of them.
TEST_F(BadInputTest, FitsFilesFailWithAClearMessageAndLeaveNothingBehind) {
    // Refusals name the file and go on with the reason: only this beginning is compared.
    const std::string notSupported = " is not a supported FITS file: ";
    // An empty createFailure means that the node must be created. A leading blank means that the
    // file's path comes first, and an ending of ": " means that only the beginning of the message
    // is fixed.
    struct SCase {
        std::string name;
        std::vector<uint8_t> bytes; // empty with isFolder: a folder of that name
        std::string createFailure;  // "" when the node is created; a leading space: after the path
        std::string pixelFailure;   // when created: "" when the pixels decode
        bool isFolder = false;
    };
    // The sizes probe different limits. The huge frame needs 4 * 10^18 * 2 = 8 * 10^18 bytes,
    // which still fits below 2^63, while the width of 99999999999999999999 does not even fit in 64
    // bits. The gzip bomb declares 40000 * 40000 * 2 = 3.2 * 10^9 bytes of pixels. The BITPIX 64
    // file does hold its full 12 * 8 = 96 bytes, so it can be refused only for its pixel type.
    std::vector<SCase> cases = {
        {"header-cut.fts", Frame16().TruncateHeader(1000).ToBytes(), notSupported, ""},
        {"no-end.fts", Frame16().OmitEnd().ToBytes(), notSupported, ""},
        // Data cut short is refused from the header and the file's length, before any pixel is read.
        {"data-cut.fts", Frame16().TruncateData(10).ToBytes(),
         notSupported + "its image data is cut short: ", ""},
        {"naxis1.fts", Frame16().SetAxes({12}).ToBytes(), notSupported, ""},
        {"naxis4.fts", Frame16().SetAxes({4, 3, 1, 1}).ToBytes(), notSupported, ""},
        {"naxis3-2.fts", Frame16().SetAxes({4, 3, 2}).ToBytes(), notSupported, ""},
        // 4 * 10^18 pixels: refused from the file's length before anything is allocated.
        {"huge.fts", Frame16().SetAxes({2000000000, 2000000000}).ToBytes(),
         notSupported + "its image declares more data than Starloom can hold.", ""},
        {"huge-width.fts", HandWritten("99999999999999999999").ToBytes(),
         notSupported + "its image data is cut short: ", ""},
        {"negative-width.fts", Frame16().SetAxes({-4, 3}).ToBytes(), notSupported, ""},
        {"negative-height.fts", Frame16().SetAxes({4, -3}).ToBytes(), notSupported, ""},
        {"bitpix8.fts", CFitsWriter(8, 4, 3).SetSamples(std::vector<double>(12, 1)).ToBytes(), "", ""},
        {"bitpix32.fts", CFitsWriter(32, 4, 3).SetSamples(std::vector<double>(12, 1)).ToBytes(), "", ""},
        {"bitpix-64.fts", CFitsWriter(-64, 4, 3).SetSamples(std::vector<double>(12, 1)).ToBytes(), "", ""},
        {"bitpix64.fts", CFitsWriter(64, 4, 3).SetRawData(std::vector<uint8_t>(96, 1)).ToBytes(),
         notSupported + "BITPIX 64 (64-bit integers) is not supported.", ""},
        {"bitpix7.fts", CFitsWriter(7, 4, 3).SetRawData(std::vector<uint8_t>(24, 1)).ToBytes(), notSupported,
         ""},
        {"no-image.fits", CFitsWriter(16, 0, 0).SetAxes({}).ToBytes(), notSupported + "no image in any HDU.",
         ""},
        {"gzip-bomb.fits.gz", GzipBytes(CFitsWriter(16, 40000, 40000).ToBytes(), 4000000),
         notSupported + "its image data is cut short: ", ""},
        {"gzip-damaged.fits.gz", DamagedGzip(), notSupported + "its gzip compression is damaged.", ""},
        {"naxis1-text.fts", HandWritten("'abc'").ToBytes(), notSupported, ""},
        {"empty.fts", {}, notSupported, ""},
        {"folder.fts", {}, "", "", true},
    };
    // Every file and folder has to exist before the snapshot is taken, or the test's own writing
    // would count as a change.
    for (const SCase& c : cases) {
        const std::string path = m_folder.File(c.name);
        if (c.isFolder)
            std::filesystem::create_directory(path);
        else
            WriteFileBytes(path, c.bytes);
    }
    const auto before = Snapshot(m_folder.GetPath());

    for (const SCase& c : cases) {
        const std::string path = m_folder.File(c.name);
        // For no-image.fits this gives the path followed by " is not a supported FITS file: no
        // image in any HDU.". The folder has a message of its own with the path in quotes, and an
        // empty expectation stays empty instead of becoming the bare path.
        const std::string createFailure =
            c.isFolder ? "Unable to open file: \"" + path + "\""
                       : (!c.createFailure.empty() && c.createFailure[0] == ' ' ? path + c.createFailure
                                                                                : c.createFailure);
        // Declared outside the try block because the pixel step below needs it. It stays null when
        // creation throws, and that is how the later step knows to skip the case.
        std::unique_ptr<IImageNode> node;
        try {
            node.reset(CreateImageNode(2, CString(path)));
            EXPECT_EQ(createFailure, "") << c.name << ": the node was created";
        } catch (const CException& e) {
            // The size check keeps the subtraction from wrapping for an empty expectation. If a
            // file that should open is refused, createFailure is "" and the exact comparison fails
            // and prints the message that came instead.
            const std::string message = MessageOf(e);
            // A reason ending in ": " only fixes the beginning of the message.
            if (createFailure.size() > 2 && createFailure.compare(createFailure.size() - 2, 2, ": ") == 0)
                EXPECT_EQ(message.substr(0, createFailure.size()), createFailure) << c.name << ": creating the node";
            else
                EXPECT_EQ(message, createFailure) << c.name << ": creating the node";
        }
        if (node) {
            // Starts out empty and lives outside the try block, so the handler can check that a
            // lock that threw did not fill it in.
            CImagePlane16 plane;
            try {
                node->GetChannelImage(0, plane);
                EXPECT_EQ(c.pixelFailure, "") << c.name << ": the pixels decoded";
                EXPECT_FALSE(plane.IsEmpty()) << c.name;
                // The plane is given back before FreeAll, so nothing is on loan when the store is
                // emptied.
                node->ReleaseChannelImage(plane);
                GetImageStore().FreeAll(); // a frame that decodes keeps its planes; only failures are counted

            } catch (const CException& e) {
                EXPECT_EQ(MessageOf(e), c.pixelFailure) << c.name << ": locking the frame's plane";
                EXPECT_TRUE(plane.IsEmpty()) << c.name << ": a failed lock lends no pixels";
            }
        }
        // FreeAll runs only after a successful decode. For a refused file the count is therefore
        // zero only if the failing call cleaned up after itself.
        EXPECT_EQ(GetImageStore().GetBufferCount(), 0) << c.name << ": no buffer stays in the store";
    }
    EXPECT_EQ(Snapshot(m_folder.GetPath()), before) << "no file was written or changed";
}

namespace {

// A workspace of every node kind, computed and saved by the program.
std::vector<uint8_t> SavedWorkspace(const CTempFolder& folder) {
    // The frames must be on disk before BuildRichWorkspace refers to them in the same folder, and
    // the workspace file is read back only after CloseWorkspace, when the app is done with it.
    WriteRichWorkspaceFrames(folder.GetPath());
    const std::string path = folder.File("good.starloom");
    CStarloomApp app(nullptr, 1);
    // Set before NewWorkspace, so that it already holds when the workspace is created.
    app.SetAutoStartEngine(false);
    app.NewWorkspace(CString(path));
    BuildRichWorkspace(app, folder.GetPath());
    app.CloseWorkspace();
    return ReadFileBytes(path);
}

// The bytes with the first occurrence of `from` replaced by `to` (of the same length).
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, const std::string& from, const std::string& to) {
    // A `to` longer than `from` would overwrite the bytes that follow, or run past the end. Equal
    // lengths also keep any stored string length right, so the text is the only damage. A missing
    // `from` throws, because returning the bytes unchanged would let a case run on an intact
    // workspace.
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    if (at == bytes.end()) throw CException(CString("no " + from + " in the workspace"));
    std::copy(to.begin(), to.end(), at);
    return bytes;
}

} // namespace

// Builds a list of damaged byte streams with the message each must give, then writes them one
// after another to the same path and opens each with a new document. A few intact streams are
// mixed in and must open, which shows that the hand-written bytes are well formed and that the
// refusals come from the damage.
TEST_F(BadInputTest, DamagedWorkspacesFailAndLeaveNoWorkspaceOpen) {
    // The workspace is opened from a folder of its own, so that a cache folder created by a
    // failed open would show.
    CTempFolder frames("frames");
    const std::vector<uint8_t> good = SavedWorkspace(frames);
    // Differs from the folder that would appear beside bad.starloom, so a failed open that
    // switches the store to its own cache folder is noticed.
    const CString otherCache(frames.File("Starloom Cache"));

    struct SCase {
        std::string what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // With fewer than 4 bytes the magic itself is incomplete, so the file is not recognised as a
    // workspace at all. From 4 bytes on the magic is there and the file counts as corrupt. The
    // loop stops one byte short of the full size, since the complete file would open.
    std::vector<SCase> cases;
    // Cut at every byte: at every node boundary and inside every string and number.
    for (size_t size = 0; size < good.size(); ++size)
        cases.push_back({"cut to " + std::to_string(size) + " of " + std::to_string(good.size()) + " bytes",
                         std::vector<uint8_t>(good.begin(), good.begin() + long(size)),
                         size < 4 ? "bad.starloom is not a Starloom workspace file." : kCorruptFileMessage});
    // Appends one single-channel FITS frame of 6 by 4 pixels and returns the same writer, so calls
    // can be chained. Everything but the last scale is fixed, so a case that passes scaleY changes
    // nothing else.
    auto frame = [](CWorkspaceBytes& bytes, int id, const std::string& path,
                    float scaleY = 1.0f) -> CWorkspaceBytes& {
        bytes.Envelope(typeFITSImage, id, 1).String(path).String(path).String("").Int32(0).Int32(6).Int32(4);
        bytes.Int32(1).Int32(1).Int32(1).Float(-666.0f);
        // Eight 16-bit fields, low byte first, 16 bytes in all: 1 becomes 01 00 and 65535 becomes
        // FF FF.
        for (int field : {1, 1, 65535, 1, 0, 0, 0, 0})
            bytes.Raw({uint8_t(field & 0xFF), uint8_t(field >> 8)});
        return bytes.String("").Float(1.0f).Float(scaleY);
    };
    // Pixel scales that would size a stack's canvas beyond any memory.
    for (float scale : {std::numeric_limits<float>::quiet_NaN(), 1.0e6f, 0.0f, -1.0f}) {
        // The frame has id 2 and the header's next id is 3, so the numbering is in order and only
        // the scale can be refused. NaN needs a check of its own kind: every ordered comparison
        // with it is false, so a test such as scale <= 0 would let it through.
        CWorkspaceBytes bytes;
        frame(bytes.Header({.nextNodeId = 3}, "scale").Folder(1, 1), 2, "a.fts", scale);
        cases.push_back(
            {"a frame of pixel scale " + std::to_string(scale), bytes.Bytes(), kCorruptFileMessage});
    }
    // Only the last letter changes, so the name keeps its 16 characters and its length still
    // matches. The reader gets through the string and must refuse the name itself.
    cases.push_back({"a process name that names no process",
                     Patched(good, "hdrCurvesProcess", "hdrCurvesProcesz"), kCorruptFileMessage});
    // A chain of stacks, each the only frame of the one around it, nested far deeper than any
    // workspace: refused before the reader's recursion could exhaust the thread's stack.
    auto chain = [](int depth) {
        // The root folder has id 1 and the stacks take ids 2 to depth + 1, so the next id is depth
        // + 2. For a depth of 20 the ids run from 2 to 21 and the header says 22.
        CWorkspaceBytes bytes;
        bytes.Header({.nextNodeId = depth + 2}, "deep").Folder(1, 1);
        SStackBytes level;
        level.name = "s";
        level.cacheKey = "s-1";
        // Writes the openings from the outermost stack inwards. Each announces one frame, except
        // the innermost, which announces none and so ends the chain.
        for (int i = 0; i < depth; ++i)
            bytes.Envelope(typeStack, i + 2).StackBegin(level, i + 1 < depth ? 1 : 0);
        // Writes the closings from the innermost stack outwards, because a stack's children stand
        // between its beginning and its own frame records. The first pass closes the stack without
        // frames, so it writes no frame record; each later pass writes one for the stack it
        // encloses.
        for (int i = 0; i < depth; ++i) {
            if (i > 0) bytes.StackFrame({});
            bytes.StackChannels({}).ProcessChain({}).StackEnd(level);
        }
        return bytes.Bytes();
    };
    // The shallow chain must open. It proves that the bytes built by the lambda are valid, so the
    // 5000 deep one is refused for its depth alone.
    cases.push_back({"stacks nested 20 deep", chain(20), "<opened>"});
    cases.push_back({"stacks nested 5000 deep", chain(5000), kCorruptFileMessage});
    // The counterpart of the pixel scale cases: the same bytes with a scale of 1.0 must open. The
    // writer is a named variable because the lambda takes it by reference and appends to it.
    CWorkspaceBytes oneFrame;
    frame(oneFrame.Header({.nextNodeId = 3}, "ok").Folder(1, 1), 2, "a.fts");
    cases.push_back({"an intact workspace of one frame", oneFrame.Bytes(), "<opened>"});
    // The header is cut back to its first 128 bytes and the huge number is written where the
    // title's length stands. Nothing follows it, and adding even 1 to it in 32 bits would
    // overflow, so the length has to be compared with the bytes that are left.
    cases.push_back({"title length 2^31-1",
                     CWorkspaceBytes().Header({}, "").Truncate(128).Int32(0x7FFFFFFF).Bytes(),
                     kCorruptFileMessage});
    cases.push_back(
        {"path length 2^31-1",
         CWorkspaceBytes().Header({}, "t").Folder(1, 1).Envelope(typeFITSImage, 2).Int32(0x7FFFFFFF).Bytes(),
         kCorruptFileMessage});
    // The file ends right after the count, so the reader must run into the end of the data or
    // refuse the number, without first making room for 2^31-1 children.
    cases.push_back({"child count 2^31-1", CWorkspaceBytes().Header({}, "t").Folder(1, 0x7FFFFFFF).Bytes(),
                     kCorruptFileMessage});
    cases.push_back({"negative child count", CWorkspaceBytes().Header({}, "t").Folder(1, -1).Bytes(),
                     kCorruptFileMessage});
    // The root's count of 1 is valid here, so the check has to be made for each folder that is
    // read and not just for the root.
    cases.push_back({"negative child count of an inner folder",
                     CWorkspaceBytes().Header({}, "t").Folder(1, 1).Folder(2, -5).Bytes(),
                     kCorruptFileMessage});
    for (int kind : {0, 5, 9, -1})
        cases.push_back({"kind code " + std::to_string(kind),
                         CWorkspaceBytes().Header({}, "t").Folder(1, 1).Envelope(kind, 2).Int32(0).Bytes(),
                         kCorruptFileMessage});
    // These kinds are valid for a child but not for the root, which has to be a folder.
    for (int kind : {int(typeFITSImage), int(typeStack), int(typeFlatsStack)})
        cases.push_back({"a root of kind " + std::to_string(kind),
                         CWorkspaceBytes().Header({}, "t").Envelope(kind, 1).Int32(0).Bytes(),
                         kCorruptFileMessage});
    cases.push_back({"version 56", CWorkspaceBytes().Header({.version = 56}, "t").Folder(1, 0).Bytes(),
                     "bad.starloom was created by a later version of Starloom and cannot be opened."});
    // Read as a signed number this version would be -1 and look older than the current one. It
    // must be treated as unsigned to get the message about a later version.
    cases.push_back({"version 2^32-1",
                     CWorkspaceBytes().Header({.version = 0xFFFFFFFF}, "t").Folder(1, 0).Bytes(),
                     "bad.starloom was created by a later version of Starloom and cannot be opened."});
    cases.push_back({"wrong magic", CWorkspaceBytes().Header({.magic = 0x53544C58}, "t").Folder(1, 0).Bytes(),
                     "bad.starloom is not a Starloom workspace file."});
    // An id at the top of its range would overflow with the next node.
    cases.push_back({"a node id of 2^31-1",
                     CWorkspaceBytes().Header({}, "t").Folder(1, 1).Folder(0x7FFFFFFF, 0).Bytes(),
                     kCorruptFileMessage});
    // A frame payload claiming two channels.
    CWorkspaceBytes twoChannels;
    twoChannels.Header({}, "t").Folder(1, 1).Envelope(typeFITSImage, 2).String("a.fts").String("a.fts");
    // Follows the layout of the frame lambda above: the 2 after the width of 6 and the height of 4
    // is the channel count, where the lambda writes 1. The 16 zero bytes take the place of its
    // eight 16-bit fields.
    twoChannels.String("").Int32(0).Int32(6).Int32(4).Int32(2).Int32(1).Int32(1).Float(-666.0f);
    twoChannels.Raw(std::vector<uint8_t>(16, 0)).String("").Float(1.0f).Float(1.0f);
    cases.push_back({"a frame of two channels", twoChannels.Bytes(), kCorruptFileMessage});

    CMemoryFolder place("open");
    // The expected messages contain this file name without its folder, so every case is written to
    // the same name.
    const std::string path = place.File("bad.starloom");
    for (const SCase& c : cases) {
        WriteFileBytes(path, c.bytes);
        // Set again for every case, because a workspace that opens may leave the store with a
        // different cache folder, and the check below would then blame the next case.
        GetImageStore().SetCacheFolder(otherCache);
        CWorkspaceDoc doc;
        // OpenFailure gives "<opened>" when nothing fails, so one comparison covers both outcomes:
        // an intact file that is refused and a damaged one that opens.
        EXPECT_EQ(OpenFailure(doc, path), c.message) << c.what;
        if (c.message == "<opened>") {
            // A cache folder left by a successful open would make the next failing case look as if
            // it had created one. Nothing happens if the folder does not exist. The checks below
            // describe a failed open, so they are skipped.
            std::filesystem::remove_all(place.File("Starloom Cache"));
            continue;
        }
        // After a failure the document must look like a new one: the root can still be asked for
        // but has no children, and the title is back to the default.
        EXPECT_FALSE(doc.IsOpen()) << c.what;
        EXPECT_EQ(doc.GetRoot().GetChildCount(), 0) << c.what << ": no half-read tree remains";
        EXPECT_EQ(doc.GetRowCount(), 0) << c.what;
        EXPECT_EQ(doc.GetSelection(), nullptr) << c.what;
        EXPECT_EQ(doc.GetTitle(), "Untitled") << c.what;
        EXPECT_EQ(GetImageStore().GetCacheFolder(), otherCache)
            << c.what << ": the store keeps its cache folder";
        EXPECT_EQ(ReadFileBytes(path), c.bytes) << c.what << ": the file is unchanged";
        EXPECT_FALSE(std::filesystem::exists(place.File("Starloom Cache")))
            << c.what << ": no cache folder appears";
    }
}

// Each case writes a damaged file where the store looks for a buffer and then asks for that
// buffer. LockPlane has to return false instead of throwing, since a missing buffer is an ordinary
// answer that makes the caller compute the picture again.
TEST_F(BadInputTest, DamagedCacheFilesCountAsAbsentAndAreLeftAlone) {
    const CString cache(m_folder.File("Starloom Cache"));
    GetImageStore().SetCacheFolder(cache);
    // A version 1 header has four numbers, 16 bytes. From version 2 on the bytes per pixel follow,
    // which makes 20, so the value passed for version 1 is ignored.
    auto header = [](uint32_t magic, uint32_t version, int32_t width, int32_t height, int32_t bytesPerPixel) {
        CWorkspaceBytes bytes;
        bytes.UInt32(magic).UInt32(version).Int32(width).Int32(height);
        if (version >= 2) bytes.Int32(bytesPerPixel);
        return bytes;
    };
    const uint32_t magic = 0x50424646;
    struct SCase {
        std::string what;
        std::vector<uint8_t> bytes;
        bool isFloat;
    };
    // Exactly the 24 bytes that a 2 by 3 plane of 4-byte pixels needs, so where this block follows
    // a header for that size, the length is right and something else must be refused.
    const std::vector<uint8_t> pixels(2 * 3 * 4, 7);
    // The numbers are chosen to get past careless arithmetic. 0x10000 * 0x10001 is 2^32 + 65536
    // and shrinks to 65536 in 32 bits. (2^31-1)^2 * 4 is 2^64 - 2^34 + 4, negative as a signed
    // 64-bit number and so below any file length. -2 * -3 gives 6, the right pixel count, so each
    // side needs its own sign check. The cut header keeps 18 of its 20 bytes.
    const SCase cases[] = {
        {"wrong magic", header(0x50424647, 2, 2, 3, 4).Raw(pixels).Bytes(), true},
        {"version 3", header(magic, 3, 2, 3, 4).Raw(pixels).Bytes(), true},
        {"version 2^32-1", header(magic, 0xFFFFFFFF, 2, 3, 4).Raw(pixels).Bytes(), true},
        {"short pixels", header(magic, 2, 2, 3, 4).Raw(std::vector<uint8_t>(23, 7)).Bytes(), true},
        {"short pixels of an old 16-bit file",
         header(magic, 1, 2, 3, 0).Raw(std::vector<uint8_t>(11, 7)).Bytes(), false},
        {"width x height overflowing 32 bits", header(magic, 2, 0x10000, 0x10001, 4).Raw(pixels).Bytes(),
         true},
        {"width x height x 4 overflowing 63 bits",
         header(magic, 2, 0x7FFFFFFF, 0x7FFFFFFF, 4).Raw(pixels).Bytes(), true},
        {"negative width", header(magic, 2, -2, -3, 4).Raw(pixels).Bytes(), true},
        {"float pixels asked for as 16-bit", header(magic, 2, 2, 3, 4).Raw(pixels).Bytes(), false},
        {"3 bytes per pixel", header(magic, 2, 2, 3, 3).Raw(pixels).Bytes(), true},
        {"header cut short", header(magic, 2, 2, 3, 4).Truncate(18).Bytes(), true},
        {"empty file", {}, true},
    };
    int index = 0;
    for (const SCase& c : cases) {
        // A new id for each case, so no earlier case can have left a buffer or a file under it.
        const CString id = CString("damaged-" + std::to_string(index++));
        const std::string file = GetImageStore().GetCacheFilePath(id).Std();
        WriteFileBytes(file, c.bytes);
        bool locked;
        // The type of the plane tells the store which pixels are wanted. That is how a sound float
        // file becomes a wrong one when it is asked for as 16-bit.
        if (c.isFloat) {
            CImagePlaneFloat plane;
            locked = GetImageStore().LockPlane(id, plane);
            EXPECT_TRUE(plane.IsEmpty()) << c.what;
        } else {
            CImagePlane16 plane;
            locked = GetImageStore().LockPlane(id, plane);
            EXPECT_TRUE(plane.IsEmpty()) << c.what;
        }
        EXPECT_FALSE(locked) << c.what << ": the buffer counts as absent";
        EXPECT_EQ(GetImageStore().GetBufferCount(), 0) << c.what << ": no entry is left";
        // The store may not delete or rewrite a file that it refuses, not even an empty one.
        EXPECT_EQ(ReadFileBytes(file), c.bytes) << c.what << ": the cache file is left as it was";
    }
}

// Converts the red channel once and keeps a copy, shortens its cache file, empties the store and
// asks again. The second answer must equal the copy, and the cache file must be back at its full
// length.
TEST_F(BadInputTest, ADamagedCachedColourChannelIsComputedAgain) {
    WriteWorkspaceFrames(CString(m_folder.GetPath()));
    GetImageStore().SetCacheFolder(CString(m_folder.File("Starloom Cache")));
    std::unique_ptr<IImageNode> node(CreateImageNode(2, CString(m_folder.File("c.fts"))));
    auto* frame = dynamic_cast<CFITSImage*>(node.get());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->IsOneShotColor());

    CImagePlane16 plane;
    node->GetChannelImage(0, plane);
    ASSERT_FALSE(plane.IsEmpty());
    // The pixels are only on loan until ReleaseChannelImage, so they are copied before the plane
    // goes back.
    const std::vector<uint16_t> red(plane.pixels, plane.pixels + plane.GetPixelCount());
    node->ReleaseChannelImage(plane);

    // The cached red channel is cut short and the store forgets it: the frame converts again.
    const CString id = frame->GetColorBaseId() + "-0";
    const std::string file = GetImageStore().GetCacheFilePath(id).Std();
    std::vector<uint8_t> bytes = ReadFileBytes(file);
    ASSERT_GT(bytes.size(), 20u) << "the red channel is cached at " << file;
    // Two bytes are one 16-bit pixel. The 20-byte header stays as it was, so the missing pixel is
    // the only thing that gives the damage away.
    bytes.resize(bytes.size() - 2);
    WriteFileBytes(file, bytes);
    // Without this the store could lend the plane it still has in memory, and the damaged file
    // would never be read.
    GetImageStore().FreeAll();

    node->GetChannelImage(0, plane);
    ASSERT_FALSE(plane.IsEmpty()) << "the red channel is computed again";
    EXPECT_EQ(std::vector<uint16_t>(plane.pixels, plane.pixels + plane.GetPixelCount()), red);
    node->ReleaseChannelImage(plane);
    GetImageStore().FlushCacheWrites(); // the cache file is written behind the conversion
    EXPECT_EQ(ReadFileBytes(file).size(), bytes.size() + 2) << "the cache file is whole again";
}

// Opens a hand-written workspace of two such frames and compares the ids they get.
TEST_F(BadInputTest, FramesSavedWithoutTheirCameraGetColourIdsOfTheirOwn) {
    // Two colour frames whose workspace payload lost the camera but kept three channels: when
    // the header names the colour camera on opening, each needs its own colour base id, or both
    // would lend the same cached channels.
    WriteWorkspaceFrames(CString(m_folder.GetPath()));
    // The two files have identical bytes, so an id taken from the picture's content alone would be
    // the same for both.
    std::filesystem::copy_file(m_folder.File("c.fts"), m_folder.File("c2.fts"));
    CWorkspaceBytes bytes;
    // The frames take ids 2 and 3, hence a next id of 4.
    bytes.Header({.nextNodeId = 4}, "lost").Folder(1, 2);
    int id = 2;
    for (const char* name : {"c.fts", "c2.fts"}) {
        bytes.Envelope(typeFITSImage, id++, 1)
            .String(name)
            .String(name)
            .String("")
            .Int32(0)
            .Int32(6)
            .Int32(4);
        // The leading 3 is the channel count, the value that survived the loss.
        bytes.Int32(3).Int32(1).Int32(30).Float(-666.0f).Raw(std::vector<uint8_t>(16, 0)).String("");
        bytes.Float(1.0f).Float(1.0f);
    }
    const std::string path = m_folder.File("lost.starloom");
    bytes.WriteFile(path);
    CWorkspaceDoc doc;
    OpenWorkspace(doc, path);
    auto* first = dynamic_cast<CFITSImage*>(doc.GetRoot().GetChild(0));
    auto* second = dynamic_cast<CFITSImage*>(doc.GetRoot().GetChild(1));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->IsOneShotColor() && second->IsOneShotColor());
    // Needed beside the comparison below, which would also hold if just the first id were empty.
    EXPECT_FALSE(first->GetColorBaseId().IsEmpty());
    EXPECT_NE(first->GetColorBaseId(), second->GetColorBaseId());
}

// A workspace with a damaged counter must open, because stamps and ids can be made anew while the
// user's work cannot. After loading, the counters must be usable again, and a saved copy must open
// too.
TEST_F(BadInputTest, DamagedCountersCostARecomputationNotTheWorkspace) {
    struct SCase {
        std::string what;
        SWorkspaceHeader header;
        int32_t childStamp;
    };
    // Each case damages a single number. The others fit together: the child has id 2 and the
    // undamaged next id is 3.
    const SCase cases[] = {
        {"a node stamp of 2^31-1", {.nextNodeId = 3, .stampCounter = 9}, 0x7FFFFFFF},
        {"a stamp counter of 2^31-1", {.nextNodeId = 3, .stampCounter = 0x7FFFFFFF}, 5},
        {"a negative stamp counter", {.nextNodeId = 3, .stampCounter = -7}, 5},
        {"a next node id of 2^31-1", {.nextNodeId = 0x7FFFFFFF, .stampCounter = 9}, 5},
    };
    const std::string path = m_folder.File("counters.starloom");
    for (const SCase& c : cases) {
        CWorkspaceBytes().Header(c.header, "t").Folder(1, 1).Folder(2, 0, c.childStamp).WriteFile(path);
        CWorkspaceDoc doc;
        ASSERT_EQ(OpenFailure(doc, path), "<opened>") << c.what;
        // Read from the loaded tree and not taken from the case. No larger 32-bit stamp exists
        // above 2^31-1, so the loader is free to bring the node's stamp down, as long as the next
        // one lies above it.
        const UpdateStamp childStamp = doc.GetRoot().GetChild(0)->GetStamp();
        const UpdateStamp next = NextUpdateStamp();
        EXPECT_GT(next, childStamp) << c.what << ": a new stamp lies above the folder's stamp";
        EXPECT_GT(next, 0) << c.what << ": the stamp counter did not overflow";
        // The largest id in the file is 2, so 3 is expected even where the header claims 2^31-1.
        EXPECT_EQ(doc.GetNextNodeId(), 3) << c.what << ": the next id follows the largest id";
        // What the program saves, it opens again.
        doc.Save();
        CWorkspaceDoc again;
        EXPECT_EQ(OpenFailure(again, path), "<opened>") << c.what << ": the saved workspace opens";
    }
}

// Here the workspace does load and the damage shows up only when the engine computes the stack.
// The failure must end as a message on that node, with the application still running and able to
// close the workspace.
TEST_F(BadInputTest, AStackWithADamagedCanvasSizeFailsWithoutTouchingMemoryBeyondReach) {
    WriteWorkspaceFrames(CString(m_folder.GetPath()));
    const std::string path = m_folder.File("canvas.starloom");
    WriteFileBytes(path, OversizedCanvasWorkspace());

    CStarloomApp app(nullptr, 2);
    app.LoadWorkspace(CString(path));
    ASSERT_EQ(app.GetDocument().GetRoot().GetChildCount(), 1);
    // The message is set during the update, so it can be read only once the engine is idle. The
    // time limit turns an update that hangs into a failed test.
    ASSERT_TRUE(app.GetEngine().WaitForIdle(60000));
    IImageNode* node = app.GetDocument().GetRoot().GetChild(0);
    EXPECT_EQ(node->GetMessageText(), CString("Out of memory")) << "the stack refuses the canvas";
    CImagePlane16 plane;
    // Asking for the channel of the failed stack must neither throw nor lend pixels: an empty
    // plane is the expected answer.
    node->GetChannelImage(0, plane);
    EXPECT_TRUE(plane.IsEmpty());
    app.CloseWorkspace();
}
