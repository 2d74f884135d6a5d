// Cache files: the format written and read back, old and unknown versions, corrupt files,
// the file names of crafted ids, and failing writes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "base/Exception.h"
#include "base/Format.h"
#include "tests/image/ImageStoreTestFixture.h"

namespace {

// A version 2 header, or an old one without the bytes-per-pixel field for versions 0 and 1.
std::vector<uint8_t> CacheHeader(uint32_t version, int32_t width, int32_t height, int32_t bytesPerPixel) {
    std::vector<uint8_t> bytes = {0x46, 0x46, 0x42, 0x50};
    AppendLE32(bytes, version);
    // The casts keep the bits of a negative size, so -2 is written as 0xFFFFFFFE. The corrupt-file
    // cases depend on that.
    AppendLE32(bytes, uint32_t(width));
    AppendLE32(bytes, uint32_t(height));
    // With this field the header is 20 bytes long, without it 16.
    if (version >= 2) AppendLE32(bytes, uint32_t(bytesPerPixel));
    return bytes;
}

// Appends count consecutive 16-bit values from first upwards, low byte first as in the header.
// Values past 65535 wrap to 0.
void AppendWords(std::vector<uint8_t>& bytes, int count, uint16_t first) {
    for (int i = 0; i < count; ++i) {
        uint16_t value = uint16_t(first + i);
        bytes.push_back(uint8_t(value));
        bytes.push_back(uint8_t(value >> 8));
    }
}

} // namespace

TEST_F(ImageStoreTest, SetCacheFolderCreatesTheWholeTree) {
    // Neither "one" nor "two" is made here, so the call has to create the parents as well as the
    // last folder.
    const std::string nested = m_root + "/one/two/Starloom Cache";
    Store().SetCacheFolder(CString(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nested)) << "missing folder " << nested;
    EXPECT_EQ(Store().GetCacheFolder(), CString(nested));
}

TEST_F(ImageStoreTest, FloatAnd16BitPlanesRoundTripBitForBit) {
    CImagePlaneFloat floats;
    floats.Allocate("m31-Stacked", 5, 3);
    const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, -3.25f, 1e-40f, INFINITY, NAN, 65535.98828125f};
    for (int i = 0; i < 15; ++i)
        floats.pixels[i] = specials[i % 9] + float(i / 9);
    // Index 7 is the NaN slot of the list above. The argument gives it a payload, which a round
    // trip through arithmetic or text could lose.
    floats.pixels[7] = std::nanf("0x12345"); // a NaN payload must survive too
    CImagePlane16 words;
    words.Allocate("m31-1", 3, 4);
    for (int i = 0; i < 12; ++i)
        words.pixels[i] = uint16_t(i * 5461 + 1);

    Store().SaveToCache(floats);
    Store().SaveToCache(words);
    const std::vector<float> floatCopy(floats.pixels, floats.pixels + 15);
    const std::vector<uint16_t> wordCopy(words.pixels, words.pixels + 12);

    // The exact bytes of the file: header, version 2, size, bytes per pixel, then the pixels.
    const std::vector<uint8_t> file = ReadBytes(m_cache + "/m31-Stacked.pbuffer");
    std::vector<uint8_t> expected = CacheHeader(2, 5, 3, 4);
    // The file holds the floats as they lie in memory, so the expected pixels are the raw bytes of
    // the array.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(floatCopy.data());
    expected.insert(expected.end(), raw, raw + 15 * 4);
    EXPECT_EQ(file, expected) << "m31-Stacked.pbuffer differs from header + float pixels";
    EXPECT_EQ(ReadBytes(m_cache + "/m31-1.pbuffer").size(), 20u + 12u * 2u);

    // After this nothing is held in memory, so the locks below have to read the files.
    Store().FreeAll();
    ASSERT_TRUE(Store().HasBuffer("m31-Stacked")) << "the cache file counts as a buffer";
    CLentFloat floatBack;
    ASSERT_TRUE(Store().LockPlane("m31-Stacked", floatBack));
    ASSERT_EQ(floatBack.width, 5);
    ASSERT_EQ(floatBack.height, 3);
    // Compared as bytes, because a NaN never equals itself and a float comparison would fail on
    // correct pixels.
    EXPECT_EQ(std::memcmp(floatBack.pixels, floatCopy.data(), 15 * 4), 0) << "float pixels changed";
    CLent16 wordBack;
    ASSERT_TRUE(Store().LockPlane("m31-1", wordBack));
    ASSERT_EQ(wordBack.width, 3);
    ASSERT_EQ(wordBack.height, 4);
    EXPECT_EQ(std::memcmp(wordBack.pixels, wordCopy.data(), 12 * 2), 0) << "16-bit pixels changed";
    // Each lock that read a file left one entry in the store.
    EXPECT_EQ(Store().GetBufferCount(), 2);
    Store().UnlockPlane(floatBack);
    Store().UnlockPlane(wordBack);
}

TEST_F(ImageStoreTest, OldVersionsReadAs16BitAndNewerOnesAreIgnored) {
    struct SCase {
        uint32_t version;
        bool found;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {0xFFFFFFFFu, false}};
    for (const SCase& c : cases) {
        // Without this the buffer from the previous version would answer from memory and the new
        // file would not be read.
        Store().FreeAll();
        std::vector<uint8_t> bytes = CacheHeader(c.version, 3, 2, 2);
        AppendWords(bytes, 6, 1000);
        WriteBytes(m_cache + "/old.pbuffer", bytes);
        CLent16 plane;
        ASSERT_EQ(Store().LockPlane("old", plane), c.found) << "cache file version " << c.version;
        // A refused file must not leave a half-made entry, which a later lookup could take for a
        // buffer.
        if (!c.found) {
            EXPECT_EQ(Store().GetBufferCount(), 0) << "version " << c.version << " left an entry";
            continue;
        }
        EXPECT_EQ(plane.width, 3);
        EXPECT_EQ(plane.height, 2);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(plane.pixels[i], 1000 + i) << "version " << c.version << " pixel " << i;
        Store().UnlockPlane(plane);
    }
}

TEST_F(ImageStoreTest, CorruptCacheFilesCountAsAbsentAndLeaveNoEntry) {
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
        // Chooses which kind of plane the lock asks for, float or 16-bit.
        bool asFloat;
    };
    // Takes the header by value, so the words are added to a copy that is then returned.
    auto withWords = [](std::vector<uint8_t> bytes, int words) {
        AppendWords(bytes, words, 1);
        return bytes;
    };
    std::vector<uint8_t> wrongMagic = withWords(CacheHeader(2, 2, 2, 2), 4);
    wrongMagic[3] = 'Q';
    std::vector<uint8_t> shortHeader = CacheHeader(2, 2, 2, 2);
    // Eighteen of the 20 bytes remain, so the cut falls inside the bytes-per-pixel field.
    shortHeader.resize(18);
    // Several cases aim at size arithmetic. 65536 x 65536 wraps to 0 in 32 bits, and -65536 x
    // -65536 is positive, so checking the product alone would not catch the signs. With 0x7FFFFFFF
    // on both sides and 4 bytes a pixel the size passes the signed 64-bit range. The three-byte
    // case has its full 2 x 2 x 3 = 12 bytes, so the length is right and the pixel size must be
    // refused by itself.
    const SCase cases[] = {
        {"empty file", {}, false},
        {"wrong magic", wrongMagic, false},
        {"header cut short", shortHeader, false},
        {"pixels cut short", withWords(CacheHeader(2, 4, 4, 2), 15), false},
        {"absurd width x height", withWords(CacheHeader(2, 0x7FFFFFFF, 0x7FFFFFFF, 2), 4), false},
        {"absurd size as float", withWords(CacheHeader(2, 0x7FFFFFFF, 0x7FFFFFFF, 4), 4), true},
        {"size beyond the file, version 1", withWords(CacheHeader(1, 65536, 65536, 2), 4), false},
        {"negative width", withWords(CacheHeader(2, -2, 2, 2), 4), false},
        {"negative height", withWords(CacheHeader(2, 2, -2, 2), 4), false},
        {"both negative", withWords(CacheHeader(2, -65536, -65536, 2), 4), false},
        {"zero width", withWords(CacheHeader(2, 0, 2, 2), 4), false},
        {"negative bytes per pixel", withWords(CacheHeader(2, 2, 2, -2), 4), false},
        {"three bytes per pixel", withWords(CacheHeader(2, 2, 2, 3), 6), false},
        {"float file locked as 16-bit", withWords(CacheHeader(2, 2, 2, 4), 8), false},
        {"16-bit file locked as float", withWords(CacheHeader(2, 2, 2, 2), 4), true},
    };
    for (const SCase& c : cases) {
        // Empties the store, so each case is judged by its own file and the count below starts
        // from 0.
        Store().FreeAll();
        WriteBytes(m_cache + "/bad.pbuffer", c.bytes);
        bool found;
        // Declared outside the branches so that the same checks serve both kinds of plane.
        void* pixels;
        if (c.asFloat) {
            CLentFloat plane;
            found = Store().LockPlane("bad", plane);
            pixels = plane.pixels;
        } else {
            CLent16 plane;
            found = Store().LockPlane("bad", plane);
            pixels = plane.pixels;
        }
        EXPECT_FALSE(found) << c.what << ": expected no buffer";
        EXPECT_EQ(pixels, nullptr) << c.what << ": the plane must come back empty";
        EXPECT_EQ(Store().GetBufferCount(), 0) << c.what << ": an entry was left behind";
    }
    // A folder where the file should be is no cache file either.
    std::filesystem::remove(m_cache + "/bad.pbuffer");
    // The file had to be removed first, as a folder cannot be made over it. On POSIX systems a
    // folder can be opened for reading like a file, so a successful open does not prove that there
    // is a cache file.
    std::filesystem::create_directory(m_cache + "/bad.pbuffer");
    CLent16 plane;
    EXPECT_FALSE(Store().LockPlane("bad", plane)) << "a folder named bad.pbuffer";
    EXPECT_EQ(Store().GetBufferCount(), 0);
}

TEST_F(ImageStoreTest, OrdinaryIdsKeepTheirNameAndCraftedIdsStayInsideTheFolder) {
    const CString folder(m_cache);
    // Spaces, colons, commas, brackets, inner dots and a non-ASCII letter pass into the file name
    // unchanged, so such buffers keep a readable name.
    for (const char* id :
         {"m31-Stacked", "M31-12345678-1-hdrCurvesMask", "a b:c,d(1)", "x.fts:0", "a..b", "ü"})
        EXPECT_EQ(Store().GetCacheFilePath(id), folder + "/" + id + ".pbuffer") << "ordinary id " << id;

    // The id with a null character is given its length of 3, since it would otherwise end after
    // the "a".
    const CString crafted[] = {"../x",      "a/b",          "..", ".",         CString("a\0b", 3),
                               "..\\..\\x", "/abs/x.fts:0", "",   "tab\there", "%2E",
                               "%",         ".hidden"};
    std::vector<std::string> names;
    for (const CString& id : crafted) {
        const std::string path = Store().GetCacheFilePath(id).Std();
        // The path must begin with the folder and a slash. The assertion stops the test here
        // because the name is cut off at that length next.
        ASSERT_EQ(path.compare(0, m_cache.size() + 1, m_cache + "/"), 0)
            << "id '" << id.Std() << "' maps to " << path;
        const std::string name = path.substr(m_cache.size() + 1);
        // The length 3 puts the null character into the set of forbidden ones, next to the slash
        // and the backslash.
        EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos)
            << "id '" << id.Std() << "' gives the name " << name;
        EXPECT_NE(name[0], '.') << "id '" << id.Std() << "' gives a hidden or relative name " << name;
        // Read as unsigned, bytes above 0x7F stay above 0x20. As signed characters they would be
        // negative and fail.
        for (unsigned char c : name)
            EXPECT_GE(c, 0x20) << "control character in the name of '" << id.Std() << "'";
        names.push_back(name);
    }
    // Sorting puts equal names side by side, so looking at neighbours finds each duplicate. Ids
    // such as "." and "%2E" must not end up with one name, or one buffer would overwrite the
    // other.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
        << "two crafted ids share a file";
}

TEST_F(ImageStoreTest, CraftedIdNeverReadsOrWritesOutsideTheCacheFolder) {
    // A valid cache file one level above the cache folder, where "../escape" would point.
    std::vector<uint8_t> bytes = CacheHeader(2, 2, 1, 2);
    // The file outside holds 7 and 8 while the plane saved below holds 42, so the pixels tell
    // which file was read.
    AppendWords(bytes, 2, 7);
    WriteBytes(m_root + "/escape.pbuffer", bytes);
    CLent16 plane;
    EXPECT_FALSE(Store().HasBuffer("../escape"));
    EXPECT_FALSE(Store().LockPlane("../escape", plane)) << "read a file outside the cache folder";

    // A FITS id whose file is missing falls back to the cache folder, not to its own path.
    WriteBytes(m_root + "/gone.fts:0.pbuffer", bytes);
    EXPECT_FALSE(Store().LockPlane("../gone.fts:0", plane)) << "read a file beside the missing FITS file";

    CImagePlane16 out;
    out.Allocate("../escape", 2, 1);
    out.pixels[0] = out.pixels[1] = 42;
    Store().SaveToCache(out);
    EXPECT_EQ(ReadBytes(m_root + "/escape.pbuffer"), bytes) << "the file outside was overwritten";
    ASSERT_TRUE(Store().LockPlane("../escape", plane)) << "the saved buffer is found under its own name";
    EXPECT_EQ(plane.pixels[1], 42);
    Store().UnlockPlane(plane);
    // A folder in the cache would mean that a slash in an id had been followed as a path.
    for (const auto& item : std::filesystem::directory_iterator(m_cache))
        EXPECT_TRUE(item.is_regular_file()) << "unexpected entry " << item.path();
}

TEST_F(ImageStoreTest, SaveToCacheSkipsEmptyCasesAndReportsAFailingWrite) {
    CImagePlane16 empty;
    // The plane has an id but no pixels, so it must be the missing pixels that prevent the write.
    empty.id = "nothing";
    Store().SaveToCache(empty);
    EXPECT_FALSE(std::filesystem::exists(m_cache + "/nothing.pbuffer")) << "an empty plane was written";

    CImagePlane16 plane;
    plane.Allocate("p", 2, 2);
    for (int i = 0; i < 4; ++i)
        plane.pixels[i] = uint16_t(i);
    // An empty folder name turns the cache off, for saving as well as for looking up.
    Store().SetCacheFolder(CString());
    EXPECT_NO_THROW(Store().SaveToCache(plane)) << "without a cache folder nothing is written";
    EXPECT_FALSE(Store().HasBuffer("p"));

    // A cache folder deleted meanwhile is made again.
    Store().SetCacheFolder(CString(m_cache));
    std::filesystem::remove_all(m_cache);
    Store().SaveToCache(plane);
    EXPECT_TRUE(std::filesystem::exists(m_cache + "/p.pbuffer"));
    EXPECT_TRUE(CImageStore::TakeCacheFailure().IsEmpty());

    // A folder that cannot be made: the write fails without an exception and the failure is
    // kept for this thread, once, with the system's reason.
    const std::string blocked = m_cache + "/file";
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // folder below it is asked for. Nothing can be created under a regular file, which gives the
    // "Not a directory" reason.
    std::ofstream(blocked) << "x";
    Store().SetCacheFolder(CString(blocked + "/cache"));
    EXPECT_NO_THROW(Store().SaveToCache(plane));
    // Taking the failure also clears it, so the second call below must return nothing.
    EXPECT_EQ(CImageStore::TakeCacheFailure(),
              CString("Unable to save file: \"" + blocked + "/cache/p.pbuffer\" (Not a directory)"));
    EXPECT_TRUE(CImageStore::TakeCacheFailure().IsEmpty());
    // Puts the usual folder back after the blocked one.
    Store().SetCacheFolder(CString(m_cache));
}

TEST_F(ImageStoreTest, HasBufferSeesMemoryAndCacheFiles) {
    EXPECT_FALSE(Store().HasBuffer("x"));
    Put<uint16_t>("x", 1, 1, 1);
    EXPECT_TRUE(Store().HasBuffer("x"));
    EXPECT_FALSE(Store().HasBuffer("X")) << "ids compare exactly";
    CImagePlane16 plane;
    plane.Allocate("y", 1, 1);
    plane.pixels[0] = 0;
    Store().SaveToCache(plane);
    EXPECT_TRUE(Store().HasBuffer("y"));
    // The entry is "x". The buffer "y" exists as a file alone, and asking for it must not bring it
    // into memory.
    EXPECT_EQ(Store().GetBufferCount(), 1) << "HasBuffer must not load the file";
}

// Many files written behind at once, each twice and from several threads: every file ends
// complete and holds the later of its two writes, whichever writer took which.
TEST_F(ImageStoreTest, ManyWritesBehindEachLandWholeWithTheLaterContents) {
    constexpr int kIds = 16;
    auto write = [](int id, uint16_t value) {
        // The plane is gone when this lambda returns, while its write may still be waiting. The
        // queued write therefore needs its own copy of the pixels.
        CImagePlane16 plane;
        plane.Allocate(FormatString("many-%d", id), 1024, 1024); // large enough to be queued a while
        std::fill(plane.pixels, plane.pixels + plane.GetPixelCount(), value);
        Store().SaveToCacheBehind(plane);
    };
    std::vector<std::thread> threads;
    // Thread t writes ids t, t + 4, t + 8 and t + 12, so both writes of an id come from one thread
    // and it is clear which is the later. The lambda captures t by value because the loop changes
    // it while the threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int id = t; id < kIds; id += 4) {
                write(id, uint16_t(100 + id));
                write(id, uint16_t(200 + id));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // The joins above ensure that all the writes have been queued before the flush waits for them.
    // Emptying the store next makes the locks read the finished files.
    Store().FlushCacheWrites();
    Store().FreeAll();
    for (int id = 0; id < kIds; ++id) {
        CLent16 lent;
        ASSERT_TRUE(Store().LockPlane(FormatString("many-%d", id), lent)) << "file " << id;
        // FirstMismatch gives -1 when all pixels hold the value. An older write landing last would
        // show as 100 + id, and a partly written file as a mix.
        EXPECT_EQ(FirstMismatch<uint16_t>(lent, uint16_t(200 + id)), -1) << "file " << id << " holds its later write";
    }
}

// Cache files written behind the caller: the caller's pixels are copied at once, whatever
// reads or replaces the file waits for the write, writes of one id land in the order asked,
// and a failure is reported once to the thread that asked for the write.
TEST_F(ImageStoreTest, WritesBehindAreSeenAsIfWrittenAtOnce) {
    CImagePlane16 plane;
    plane.Allocate("behind", 300, 200);
    // The values wrap at 65536, so neighbouring pixels differ and a shifted or cut copy would be
    // noticed.
    for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
        plane.pixels[i] = uint16_t(i * 7);
    Store().SaveToCacheBehind(plane);
    std::fill(plane.pixels, plane.pixels + plane.GetPixelCount(), uint16_t(1)); // the copy was taken
    // There is no flush before this call, so it must answer correctly while the write may still be
    // queued.
    EXPECT_TRUE(Store().HasBuffer("behind", 2, 300, 200)) << "a buffer written behind, asked for at once";
    {
        CLent16 lent;
        ASSERT_TRUE(Store().LockPlane("behind", lent)) << "the buffer read back from its cache file";
        for (int64_t i = 0; i < lent.GetPixelCount(); ++i)
            ASSERT_EQ(lent.pixels[i], uint16_t(i * 7)) << "pixel " << i << " of the written-behind buffer";
    }

    // A later write of the id, behind or direct, is what the file holds in the end.
    Store().FreeAll();
    // The three writes hold 1, 2 and 3. The direct save of 2 has to wait for the queued 1, which
    // could otherwise land on top of it, and the last queued write must leave 3 in the file.
    Store().SaveToCacheBehind(plane);
    std::fill(plane.pixels, plane.pixels + plane.GetPixelCount(), uint16_t(2));
    Store().SaveToCache(plane);
    std::fill(plane.pixels, plane.pixels + plane.GetPixelCount(), uint16_t(3));
    Store().SaveToCacheBehind(plane);
    Store().FlushCacheWrites();
    {
        CLent16 lent;
        ASSERT_TRUE(Store().LockPlane("behind", lent));
        EXPECT_EQ(FirstMismatch<uint16_t>(lent, 3), -1) << "the last write of the id wins";
    }
    EXPECT_TRUE(CImageStore::TakeCacheFailure().IsEmpty());

    // A folder that cannot be made: the failure goes to the thread that queued the write, once,
    // and to the report of the run.
    const std::string blocked = m_cache + "/file";
    std::ofstream(blocked) << "x";
    Store().SetCacheFolder(CString(blocked + "/cache"));
    CImageStore::TakeFirstCacheFailure(); // what earlier tests of this process left
    CString otherThread;
    // Failures are kept for the thread that asked, so the write is queued from another thread and
    // the main thread must not see its failure.
    std::thread writer([&] {
        Store().SaveToCacheBehind(plane);
        // Called right after queueing and without a flush, so it has to wait for the write to know
        // whether it failed.
        otherThread = CImageStore::TakeCacheFailure();
    });
    // The join must come before otherThread is read, as the other thread writes it.
    writer.join();
    const CString expected("Unable to save file: \"" + blocked + "/cache/behind.pbuffer\" (Not a directory)");
    EXPECT_EQ(otherThread.Std(), expected.Std())
        << "the failure of a write behind, for the thread that queued it";
    EXPECT_TRUE(CImageStore::TakeCacheFailure().IsEmpty()) << "another thread's failure";
    // This report is not bound to a thread, so the main thread can take the failure that the other
    // one caused.
    EXPECT_EQ(CImageStore::TakeFirstCacheFailure().Std(), expected.Std());
    EXPECT_TRUE(CImageStore::TakeFirstCacheFailure().IsEmpty()) << "reported once";
    Store().SetCacheFolder(CString(m_cache));
}
