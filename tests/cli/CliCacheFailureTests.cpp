// A cache that cannot be written is not silent: the update completes, and the command line
// says once, with the system's reason, which node's results could not be kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

TEST(CliCacheFailure, AnUnwritableCacheFolderIsReportedWithItsReasonOnce) {
    CTempFolder folder("cli-cache");
    ASSERT_EQ(RunCli({"sample", folder.File("frames"), "--camera", "DSI-Pro", "--frames", "3"}).code, 0);
    const std::string workspace = folder.File("sky.starloom");
    ASSERT_EQ(RunCli({"new", workspace}).code, 0);
    ASSERT_EQ(RunCli({"add", workspace, "--stack", "luminance"}).code, 0);
    ASSERT_EQ(RunCli({"add-images", workspace, "--parent", "2", folder.File("frames")}).code, 0);
    // A file where the cache folder belongs: nothing can be written into it.
    std::filesystem::remove_all(folder.File("Starloom Cache"));
    std::ofstream(folder.File("Starloom Cache")) << "not a folder";

    const SCliResult update = RunCli({"update", workspace});
    EXPECT_EQ(update.code, 0) << update.err;
    const std::string reason = "(Not a directory)";
    const size_t first = update.err.find(reason);
    EXPECT_NE(first, std::string::npos) << "the update did not say why nothing was cached: " << update.err;
    EXPECT_EQ(update.err.find(reason, first + 1), std::string::npos)
        << "the reason was said more than once: " << update.err;
}

} // namespace
