// File names are bytes on Linux: a frame whose name is not UTF-8 is listed by every JSON output
// with the invalid bytes replaced (U+FFFD), and the text output keeps the name byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

TEST(CliNames, AFrameNameThatIsNotUtf8StillGivesJson) {
    CTempFolder folder("cli-names");
    ASSERT_EQ(RunCli({"sample", folder.File("frames"), "--camera", "DSI-Pro", "--frames", "1"}).code, 0);
    const std::string oddName = "frame_\xff\xfe.fts";
    const std::string odd = folder.File(oddName);
    std::filesystem::rename(folder.File("frames/frame_001.fts"), odd);
    const std::string workspace = folder.File("sky.starloom");
    ASSERT_EQ(RunCli({"new", workspace}).code, 0);
    ASSERT_EQ(RunCli({"add", workspace, "--stack", "luminance"}).code, 0);
    const SCliResult added = RunCli({"add-images", workspace, "--parent", "2", odd});
    ASSERT_EQ(added.code, 0) << added.err;

    const std::string replaced = "frame_\xEF\xBF\xBD\xEF\xBF\xBD.fts";
    struct SCase {
        std::vector<std::string> args;
    };
    const SCase cases[] = {
        {{"info", workspace, "--json"}}, {{"header", odd, "--json"}}, {{"stars", odd, "--json"}}};
    for (const SCase& c : cases) {
        const SCliResult result = RunCli(c.args);
        EXPECT_EQ(result.code, 0) << c.args[0] << " --json: " << result.err;
        EXPECT_FALSE(nlohmann::json::parse(result.out, nullptr, false).is_discarded())
            << c.args[0] << " printed no valid JSON";
        EXPECT_NE(result.out.find(replaced), std::string::npos)
            << c.args[0] << " --json does not show the name with U+FFFD: " << result.out.substr(0, 400);
    }
    const SCliResult text = RunCli({"info", workspace});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find(oddName), std::string::npos)
        << "the text output lost the name's bytes: " << text.out;
}

} // namespace
