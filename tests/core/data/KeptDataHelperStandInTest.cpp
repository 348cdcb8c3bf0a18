#include "core/data/KeptData.h"
#include "core/data/Leftover.h"
#include "core/foundation/ProcessRunner.h"
#include "core/foundation/Text.h"
#include "core/releases/ReleaseCheck.h"
#include "core/stack/Stack.h"
#include "tests/support/StandInMac.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <map>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The script's report, one line of fields per output line.
std::vector<Words> report(const CommandResult& result) {
    std::vector<Words> lines;
    for (const auto& line : Text::lines(result.output)) {
        lines.push_back(Text::split(line, ' '));
    }
    return lines;
}

class HelperContainer : public ::testing::Test {
protected:
    test::TempHome home;
    test::StandInMac mac{home};
    const Paths paths = home.paths();
    const KeptData kept{paths};
    const Stack stack{paths};
    const std::string image = ReleaseCheck::registries().front() + "vesk-base:2.4.1";
    // Not created here. Whether this folder exists after a save tells if any archives were copied
    // out.
    const fs::path copy = home.path() / "copy" / "volumes";

    void SetUp() override { mac.makeMachine(); }

    CommandResult docker(Words arguments, double timeout = 120) const {
        return mac.run(stack.docker(std::move(arguments), timeout));
    }

    // Creates the helper, starts it attached, and removes it again; gives the script's result.
    CommandResult runHelper(const Command& create, const std::string& name,
                            const std::optional<fs::path>& in = std::nullopt) const {
        // With a folder given in `in` this is a restore, without one a save. The create command
        // must carry the same name as the `name` argument, since the later steps find the
        // container by it.
        const CommandResult created = mac.run(create);
        EXPECT_TRUE(created.ok()) << created.error;
        if (in) {
            // The archives go in between create and start, because the script looks for them as
            // soon as it runs. The trailing "/." copies the folder's contents and not the folder
            // itself.
            const CommandResult copied = docker({"cp", in->string() + "/.", name + ":/in"});
            EXPECT_TRUE(copied.ok()) << copied.error;
        }
        // Attached, the command waits for the script and passes on its output and exit status,
        // which the tests then read.
        const CommandResult result = docker({"start", "--attach", name}, 7200);
        // A failed save copies nothing out, so no partial set of archives can pass for a finished
        // one.
        if (!in && result.ok()) {
            fs::create_directories(copy);
            const CommandResult out = docker({"cp", name + ":/out/.", copy.string()});
            EXPECT_TRUE(out.ok()) << out.error;
        }
        // Runs after a failed script too, as the next helper is created under the same name. It
        // has to follow the copy out, because the container's files go with it.
        EXPECT_TRUE(docker({"rm", "--force", name}).ok());
        return result;
    }

    // The code volume: a work tree with its repository, and a bare repository beside it.
    void seedCode() {
        mac.gitRepository("vesk_code", "",
                          {{"README", "the code\n"}, {"src/main.py", "print(1)\n"}});
        // The bare clone lies inside the volume itself, so one archive of code carries two
        // repositories. HOME is the temporary home, so Git looks there for a user's settings.
        const CommandResult bare = SystemRunner::runBlocking(
            Command("/usr/bin/git",
                    {"clone", "-q", "--bare", mac.volume("vesk_code").string(),
                     (mac.volume("vesk_code") / "site.git").string()},
                    {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}}, 60));
        ASSERT_TRUE(bare.ok()) << bare.error;
    }

    void breakRepository(const fs::path& objects) {
        for (const auto& entry : fs::recursive_directory_iterator(objects)) {
            // Git keeps a loose object under a folder named by the first two digits of its hash,
            // such as objects/ab/. The folders "pack" and "info" have four letters and are passed
            // over.
            if (entry.is_regular_file() &&
                entry.path().parent_path().filename().string().size() == 2) {
                fs::remove(entry.path());
                return;
            }
        }
        // This ends the helper and marks the test as failed, but the test that called it carries
        // on.
        FAIL() << "no loose object in " << objects;
    }
};

TEST_F(HelperContainer, SavedArchivesComeBackAsTheSameVolumes) {
    seedCode();
    mac.writeFile("vesk_workspace", "notes/today.md", "# Today\n", 0640);
    fs::create_directories(mac.volume("vesk_workspace") / "empty");
    fs::create_symlink("notes/today.md", mac.volume("vesk_workspace") / "latest");
    mac.writeFile("vesk_keys", "identity.key", "secret\n", 0600);
    // Deliberately not in alphabetical order: the SIZE lines follow this list, while the SUM lines
    // come sorted by file name.
    const Words names{"workspace", "code", "keys"};
    std::map<std::string, test::Tree> before;
    for (const auto& name : names) {
        before[name] = test::tree(mac.volume(KeptData::volumeName(name)));
    }

    const CommandResult saved =
        runHelper(kept.saveContainer(image, names), KeptData::containerName);
    ASSERT_TRUE(saved.ok()) << saved.output << saved.error;
    const auto lines = report(saved);
    // Two FSCK lines, three SIZE, three SUM and the closing SAVED make 9. The checks below index
    // into the lines, so a wrong number must stop the test here.
    ASSERT_EQ(lines.size(), 9u) << saved.output;
    // Saving gives one line for code although it holds two repositories, whereas the restore below
    // gives one for each. keys gets no FSCK line.
    EXPECT_EQ(lines[0], (Words{"FSCK-OK", "code"}));
    EXPECT_EQ(lines[1], (Words{"FSCK-NONE", "workspace"}));
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path archive = copy / (names[i] + ".tar");
        EXPECT_EQ(lines[2 + i], (Words{"SIZE", names[i], std::to_string(fs::file_size(archive))}));
    }
    // One SUM line per archive, in the shell's order of *.tar, naming what reached the Mac.
    const Words archives{"code.tar", "keys.tar", "workspace.tar"};
    for (size_t i = 0; i < archives.size(); ++i) {
        EXPECT_EQ(lines[5 + i], (Words{"SUM", KeptData::hash(copy / archives[i]), archives[i]}));
    }
    EXPECT_EQ(lines[8], Words{"SAVED"});

    // Into a new machine's empty volumes, made as the bring-back makes them; a file the archive
    // does not hold stays.
    ASSERT_TRUE(docker({"volume", "rm", "vesk_workspace", "vesk_code", "vesk_keys"}).ok());
    for (const auto& name : names) {
        const CommandResult made = mac.run(kept.createVolume(name));
        ASSERT_TRUE(made.ok()) << made.error;
    }
    EXPECT_EQ(Leftover::volumes(mac.run(Leftover::listVolumes(stack)).output),
              (Words{"vesk_code", "vesk_keys", "vesk_workspace"}));
    mac.writeFile("vesk_keys", "other.key", "stays\n");

    const CommandResult restored =
        runHelper(kept.restoreContainer(image, names), KeptData::restoreName, copy);
    ASSERT_TRUE(restored.ok()) << restored.output << restored.error;
    EXPECT_EQ(restored.output, "FSCK-OK code\nFSCK-OK code\nRESTORED\n")
        << "one line for each repository of code, none for workspace";
    auto keys = test::tree(mac.volume("vesk_keys"));
    // Taking out the extra file proves it survived, and lets the rest be compared with the volume
    // as it was saved.
    EXPECT_EQ(keys.erase("other.key"), 1u);
    EXPECT_EQ(keys, before["keys"]);
    EXPECT_EQ(test::tree(mac.volume("vesk_code")), before["code"]);
    EXPECT_EQ(test::tree(mac.volume("vesk_workspace")), before["workspace"]);
}

TEST_F(HelperContainer, ABrokenRepositoryOrArchiveStopsTheScriptWithItsLine) {
    seedCode();
    mac.writeFile("vesk_keys", "identity.key", "secret\n", 0600);

    // An archive that cannot be listed back: a base image whose tar cannot read archives.
    const std::string brokenTar = ReleaseCheck::registries().front() + "vesk-base:broken-tar";
    // This tar fails with status 2 just when asked to list an archive and hands other calls to the
    // real one. So the archive gets written, and reading it back is what fails.
    mac.image(brokenTar, {{"/usr/local/bin/tar", "#!/bin/sh\n"
                                                 "case \"$1\" in -tf) echo 'tar: damaged' >&2; "
                                                 "exit 2;; esac\n"
                                                 "exec /usr/bin/tar \"$@\"\n"}});
    const CommandResult unlisted =
        runHelper(kept.saveContainer(brokenTar, {"keys", "code"}), KeptData::containerName);
    EXPECT_EQ(unlisted.status, 3);
    EXPECT_EQ(unlisted.output, "TAR-FAILED keys\n");

    // A repository that lost an object: saving refuses it.
    fs::remove_all(copy);
    // Damages the work tree's repository and leaves site.git whole. Even where the clone shares
    // object files through hard links, removing one name keeps the other.
    breakRepository(mac.volume("vesk_code") / ".git" / "objects");
    const CommandResult broken =
        runHelper(kept.saveContainer(image, {"keys", "code"}), KeptData::containerName);
    EXPECT_EQ(broken.status, 4);
    EXPECT_EQ(broken.output, "FSCK-FAILED code\n");
    EXPECT_FALSE(fs::exists(copy));

    // And so does bringing such an archive back.
    fs::create_directories(copy);
    // Packed by hand, since saveContainer refuses this volume. It must happen before the volume is
    // removed below.
    ASSERT_TRUE(SystemRunner::runBlocking(Command("/usr/bin/tar",
                                                  {"-C", mac.volume("vesk_code").string(), "-cpf",
                                                   (copy / "code.tar").string(), "."},
                                                  {}, 60))
                    .ok());
    ASSERT_TRUE(docker({"volume", "rm", "vesk_code"}).ok());
    ASSERT_TRUE(mac.run(kept.createVolume("code")).ok());
    const CommandResult restored =
        runHelper(kept.restoreContainer(image, {"code"}), KeptData::restoreName, copy);
    EXPECT_EQ(restored.status, 4);
    EXPECT_EQ(restored.output, "FSCK-OK code\nFSCK-FAILED code\n")
        << "the bare repository passes before the broken one is reached";
}

} // namespace
} // namespace vesk
