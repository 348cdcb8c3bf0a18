// The helper containers' mounts and users on the real engine: a save reads the volumes it keeps
// and cannot change them, a restore writes them, and the release check's box runs as an
// unprivileged user on a read-only root with the code read-only.
#include "tests/engine/EngineFixture.h"

#include "core/data/KeptData.h"
#include "core/releases/StackUpdater.h"
#include "tests/support/ReleaseSigner.h"

#include <algorithm>

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::HasSubstr;

struct HelperMounts : EngineFixture {
    // Creates the helper with the system's own command, starts it attached, removes it.
    CommandResult runHelper(const Command& create, const std::string& name) {
        const CommandResult created = run(create);
        EXPECT_TRUE(created.ok()) << created.error;
        const CommandResult ran = engine->docker({"start", "--attach", name});
        engine->docker({"rm", "--force", name});
        return ran;
    }
};

TEST_F(HelperMounts, ASaveCannotWriteWhatItReadsAndTheCheckBoxRunsUnprivileged) {
    engine->start();
    const std::string base = engine->load("base");
    const KeptData kept(paths());

    // The restoring helper runs as root and writes its volumes.
    const auto wrote = runHelper(
        kept.container("vesk-restore", base, {"workspace", "code"}, false,
                       "id -u; echo kept > /v/workspace/note; echo code > /v/code/README"),
        "vesk-restore");
    ASSERT_TRUE(wrote.ok()) << wrote.error;
    EXPECT_EQ(wrote.output, "0\n");

    // The saving helper, root too, reads them and every kind of change is refused.
    const std::string tries =
        "cat /v/workspace/note; id -u; "
        "for t in 'echo x > /v/workspace/note' 'touch /v/workspace/new' 'rm /v/workspace/note' "
        "'mkdir /v/workspace/d' 'chmod 600 /v/workspace/note' 'mv /v/workspace/note /v/n'; do "
        "sh -c \"$t\" 2>/dev/null && echo \"CHANGED: $t\"; done; echo DONE";
    const auto save = runHelper(kept.container("vesk-keep", base, {"workspace"}, true, tries),
                                "vesk-keep");
    EXPECT_TRUE(save.ok()) << save.error;
    EXPECT_EQ(save.output, "kept\n0\nDONE\n");
    // The save's own script on the real tools: it reads the volume into its archive.
    const auto saved = runHelper(kept.saveContainer(base, {"workspace"}), "vesk-keep");
    EXPECT_TRUE(saved.ok()) << saved.error;
    EXPECT_THAT(saved.output, HasSubstr("SAVED"));
    const auto after = runHelper(
        kept.container("vesk-restore", base, {"workspace"}, false,
                       "ls -l /v/workspace | tail -n +2 | cut -c1-10; cat /v/workspace/note"),
        "vesk-restore");
    EXPECT_EQ(after.output, "-rw-r--r--\nkept\n");

    // The check box: the release check's own arguments with a probe in place of the check.
    StackRelease release;
    release.images["code"] = base;
    SystemRunner runner;
    const StackUpdater updater(paths(), runner,
                               ReleaseStore{paths(), ReleaseSigner().keys(), AppInfo::version,
                                            ReleaseCheck::registries()},
                               nullptr, nullptr);
    engine->mustDocker({"volume", "create", StackUpdater::codeVolume});
    const auto commands = updater.checkCommands(release, true, false, "throw-away");
    ASSERT_TRUE(run(commands.start.front()).ok()); // the check network
    std::vector<std::string> probe = commands.run.arguments;
    const auto entrypoint = std::find(probe.begin(), probe.end(), "--entrypoint");
    ASSERT_NE(entrypoint, probe.end());
    probe.erase(entrypoint, probe.end());
    probe.insert(probe.end(),
                 {"--entrypoint", "sh", base, "-c",
                  "id -u; id -g; "
                  "for t in 'touch /code/x' 'touch /etc/x' 'touch /x'; do "
                  "sh -c \"$t\" 2>/dev/null && echo \"CHANGED: $t\"; done; "
                  "touch /tmp/x && echo TMP; echo DONE"});
    const auto box = engine->docker(probe);
    EXPECT_TRUE(box.ok()) << box.error;
    EXPECT_EQ(box.output, "10001\n10001\nTMP\nDONE\n");
    for (const auto& command : commands.cleanup) {
        run(command);
    }
    EXPECT_FALSE(engine->docker({"network", "inspect", StackUpdater::checkNetwork}).ok());
}

} // namespace
} // namespace vesk::test
