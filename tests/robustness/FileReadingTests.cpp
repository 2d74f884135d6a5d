// Files that are not what they seem: FIFOs, devices and folders given as frames, workspaces or
// outputs are refused without blocking, and a frame that shrinks while it is read fails as
// that frame's error instead of ending the program with a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "../fixtures/ChildProcess.h"
#include "../fixtures/FailureOf.h"
#include "../fixtures/FitsWriter.h"
#include "../fixtures/TempFolder.h"
#include "RobustnessSupport.h"
#include "base/FileBlock.h"
#include "base/FileStream.h"
#include "fits/FitsDecode.h"
#include "fits/FitsHeader.h"

namespace {

using namespace std::chrono_literals;

struct SSpecialFile {
    const char* kind;
    std::function<std::string(const CTempFolder&)> make; // returns the path, "" when impossible
};

const SSpecialFile kSpecialFiles[] = {
    {"FIFO",
     [](const CTempFolder& t) {
         const std::string path = t.File("frame.fts");
         return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
     }},
    {"character device", [](const CTempFolder&) { return std::string("/dev/null"); }},
    {"folder",
     [](const CTempFolder& t) {
         const std::string path = t.File("sub.fts");
         return ::mkdir(path.c_str(), 0700) == 0 ? path : std::string();
     }},
    {"socket",
     [](const CTempFolder& t) {
         const std::string path = t.File("socket.fts");
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (fd < 0 || path.size() >= sizeof address.sun_path) return std::string();
         path.copy(address.sun_path, path.size());
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound ? path : std::string();
     }},
};

struct SOpener {
    const char* name;
    std::function<void(const std::string&)> open;
    const char* expected; // the start of the message
};

const SOpener kOpeners[] = {
    {"file block", [](const std::string& p) { CFileBlock(CString(p)).GetLength(); },
     "Unable to open file: \""},
    {"read-only stream", [](const std::string& p) { CFileStream(CString(p), CFileStream::flagReadOnly); },
     "Unable to save file: \""},
    {"write stream",
     [](const std::string& p) {
         CFileStream stream(CString(p), CFileStream::flagWrite);
         stream.Write("x", 1);
         stream.Flush();
     },
     "Unable to save file: \""},
    {"frame decoder",
     [](const std::string& p) {
         CImageStore store;
         LoadFitsPlanes(CString(p), store);
     },
     "Unable to open file: \""},
};

TEST(FileReading, NonRegularFilesAreRefusedWithoutBlocking) {
    for (const SSpecialFile& special : kSpecialFiles) {
        for (const SOpener& opener : kOpeners) {
            CTempFolder temp("special");
            const std::string path = special.make(temp);
            if (path.empty()) continue;
            // A writer opening /dev/null would succeed at the system level; the stream must
            // still refuse it, so the device is never written.
            const SChildResult result = RunInChild(
                [&] {
                    const std::string message = FailureOf([&] { opener.open(path); });
                    const std::string wanted = opener.expected + path + "\"";
                    return message == wanted ? std::string()
                                             : "message \"" + message + "\", wanted \"" + wanted + "\"";
                },
                10s);
            EXPECT_TRUE(result.finished && result.signal == 0 && result.exitCode == 0)
                << opener.name << " on a " << special.kind << " " << path << ": " << result.Describe();
            struct stat st;
            if (std::string(special.kind) == "FIFO") {
                EXPECT_TRUE(::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                    << opener.name << " replaced the FIFO " << path;
            }
        }
    }
}

// A frame cut short between opening and reading, the way a capture program rewriting it or a
// copy over it would: each read path fails naming the frame.
TEST(FileReading, AFrameThatShrinksWhileReadFailsNamingIt) {
    CTempFolder temp("shrink");
    const std::string path = temp.File("frame_001.fts");
    struct SCase {
        const char* name;
        std::function<void(CFileBlock&)> read;
    };
    const SCase cases[] = {
        {"whole contents", [](CFileBlock& b) { b.GetPointer(); }},
        {"stream read",
         [](CFileBlock& b) {
             std::string buffer(size_t(b.GetLength()), '\0');
             b.Seek(100);
             ReadExact(b, buffer.data(), b.GetLength() - 100);
         }},
        {"pixel decode",
         [](CFileBlock& b) {
             CFitsHeader header;
             ParseHeader(b, header);
             CImagePlane16 plane;
             DecodePlane(b, header, nullptr, plane);
         }},
    };
    for (const SCase& c : cases) {
        WriteFitsFrame16(path, 64, 64, 0, [](int x, int y, int) { return 1000 + x + y; });
        CFileBlock block{CString(path)};
        const int64_t length = block.GetLength();
        ASSERT_GT(length, 2880);
        // The header stays, the pixels go.
        ASSERT_EQ(::truncate(path.c_str(), 2880 + 100), 0);
        const std::string message = FailureOf([&] { c.read(block); });
        EXPECT_EQ(message, path + " changed while it was read.") << c.name;
    }
}

// A child process reads a frame over and over while the parent cuts it short and writes it
// again: every read either gives the frame or fails with a message, none ends by a signal.
// (Which frame failed is said by the stack that reads it.)
TEST(FileReading, TruncatingAFrameUnderAReadingProcessRaisesNoSignal) {
    CTempFolder temp("race");
    const std::string path = temp.File("frame.fts");
    auto writeFrame = [&] {
        WriteFitsFrame16(path, 256, 256, 0, [](int x, int y, int) { return (x * y) & 0xFFFF; });
    };
    writeFrame();
    const std::string stopPath = temp.File("stop");
    const SChildResult result = RunInChild(
        [&] {
            for (int i = 0; i < 5000 && ::access(stopPath.c_str(), F_OK) != 0; ++i) {
                try {
                    CImageStore store;
                    LoadFitsPlanes(CString(path), store);
                } catch (const CException& e) {
                    if (e.GetErrorMessage().IsEmpty()) return std::string("a failure without a message");
                }
            }
            return std::string();
        },
        60s,
        [&] {
            for (int i = 0; i < 150; ++i) {
                if (::truncate(path.c_str(), 2880 + (i * 7919) % 130000) != 0) break;
                writeFrame();
            }
            std::ofstream(stopPath).put('x');
        });
    EXPECT_TRUE(result.finished && result.signal == 0 && result.exitCode == 0) << result.Describe();
}

} // namespace
