#include "tests/standin/StandInFixture.h"

#include "core/foundation/Base64.h"
#include "core/foundation/ProcessRunner.h"
#include "core/foundation/SHA256.h"
#include "core/foundation/Text.h"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The kept data's helper scripts, as the kept-data code builds them: they only use the fixed
// mount points /v/<volume>, /out, /check and /in of the helper container.
std::string joined(const std::vector<std::string>& names) {
    // The space goes before each name but the first, so {"code", "keys"} gives "code keys". The
    // result is put unquoted into a shell "for" list, so a name must not contain spaces or shell
    // characters.
    std::string text;
    for (const auto& n : names) {
        text += (text.empty() ? "" : " ") + n;
    }
    return text;
}

// Packs each volume into /out and reads each archive back, with exit 3 if that fails. Repositories
// in code and workspace are then checked, with exit 4 on damage. Sizes and checksums follow, and
// SAVED comes last, so a run that stopped at one of those exits can't have printed it.
std::string saveScript(const std::vector<std::string>& volumes) {
    const std::string n = joined(volumes);
    // git checks a copy unpacked from the archive, so the test covers what was saved and not just
    // the volume. A folder counts as a repository if it has HEAD and objects, whether it is the
    // root, a *.git folder or .git; a pattern without a match simply fails that test.
    // safe.directory='*' is needed because git otherwise refuses repositories that belong to
    // another user.
    return "set -e\n"
           "mkdir -p /out /check\n"
           "for n in " + n + "; do tar -C \"/v/$n\" --numeric-owner -cpf \"/out/$n.tar\" . ; done\n"
           "for n in " + n + "; do tar -tf \"/out/$n.tar\" >/dev/null || { echo \"TAR-FAILED $n\"; exit 3; }; done\n"
           "for n in code workspace; do\n"
           "  [ -f \"/out/$n.tar\" ] || continue\n"
           "  mkdir -p \"/check/$n\" && tar -C \"/check/$n\" -xpf \"/out/$n.tar\"\n"
           "  found=0\n"
           "  for d in \"/check/$n\" \"/check/$n\"/*.git \"/check/$n/.git\"; do\n"
           "    if [ -f \"$d/HEAD\" ] && [ -d \"$d/objects\" ]; then\n"
           "      found=1\n"
           "      git -c safe.directory='*' --git-dir=\"$d\" fsck --full --no-progress >/dev/null 2>&1 || { echo \"FSCK-FAILED $n\"; exit 4; }\n"
           "    fi\n"
           "  done\n"
           "  [ $found = 1 ] && echo \"FSCK-OK $n\" || echo \"FSCK-NONE $n\"\n"
           "  rm -rf \"/check/$n\"\n"
           "done\n"
           "cd /out\n"
           "for n in " + n + "; do echo \"SIZE $n $(wc -c < \"$n.tar\")\"; done\n"
           "sha256sum *.tar | sed 's/^/SUM /'\n"
           "echo SAVED";
}

// Unpacks each archive over its volume: tar replaces files of the same name and leaves the others.
// Repositories are checked in place afterwards, and a damaged one ends the script with 4 before
// /in is removed, so the archives are still in the container then.
std::string restoreScript(const std::vector<std::string>& volumes) {
    return "set -e\n"
           "for n in " + joined(volumes) + "; do tar -C \"/v/$n\" --numeric-owner -xpf \"/in/$n.tar\"; done\n"
           "for n in code workspace; do\n"
           "  for d in \"/v/$n\" \"/v/$n\"/*.git \"/v/$n/.git\"; do\n"
           "    if [ -f \"$d/HEAD\" ] && [ -d \"$d/objects\" ]; then\n"
           "      git -c safe.directory='*' --git-dir=\"$d\" fsck --full --no-progress >/dev/null 2>&1 || { echo \"FSCK-FAILED $n\"; exit 4; }\n"
           "      echo \"FSCK-OK $n\"\n"
           "    fi\n"
           "  done\n"
           "done\n"
           "rm -rf /in\n"
           "echo RESTORED";
}

// Builds the arguments for a create, not a run, so files can be copied before the start and after
// the end. User 0:0 lets tar read files of other owners and give them their owners back.
std::vector<std::string> helper(const std::string& name, const std::vector<std::string>& volumes,
                                bool readOnly, const std::string& script) {
    std::vector<std::string> arguments{"create",     "--name", name,   "--network", "none",
                                       "--user",     "0:0",    "--entrypoint", "sh"};
    // The volume "keys" becomes "vesk_keys:/v/keys", with ":ro" added for a save. The scripts look
    // under /v/<name>, so the two must change together.
    for (const auto& v : volumes) {
        arguments.push_back("--volume");
        arguments.push_back("vesk_" + v + ":/v/" + v + (readOnly ? ":ro" : ""));
    }
    // The image ends docker's options; what follows it goes to the entry point, which makes the
    // call sh -c script.
    arguments.insert(arguments.end(), {"ghcr.io/vesk-maker/base:2.4.1", "-c", script});
    return arguments;
}

using Scripts = StandInFixture;

TEST_F(Scripts, TheSaveScriptArchivesChecksAndReportsTheVolumesForReal) {
    // Only code holds a repository. keys is outside the script's git loop, and workspace has no
    // archive and is skipped, so a single FSCK line is expected.
    mac.gitRepository("vesk_code", "", {{"README", "the code\n"}, {"deploy/stack/compose.yml", "services: {}\n"}});
    mac.writeFile("vesk_keys", "identity.key", "secret\n", 0600);

    ASSERT_TRUE(docker(helper("vesk-keep", {"code", "keys"}, true, saveScript({"code", "keys"})), 120).ok());
    const CommandResult saved = docker({"start", "--attach", "vesk-keep"}, 7200);
    ASSERT_TRUE(saved.ok()) << saved.output << saved.error;
    const auto lines = Text::lines(saved.output);
    // One FSCK line, two SIZE lines, two SUM lines and SAVED make six.
    ASSERT_EQ(lines.size(), 6u) << saved.output;
    EXPECT_EQ(lines[0], "FSCK-OK code");
    EXPECT_TRUE(Text::startsWith(lines[1], "SIZE code "));
    EXPECT_TRUE(Text::startsWith(lines[2], "SIZE keys "));
    EXPECT_EQ(lines[5], "SAVED");

    const fs::path copy = home.path() / "kept" / "20260101-000000";
    fs::create_directories(copy);
    // The "/." and the absent target put the archives directly into "volumes". The copy is taken
    // from the ended container, so it has to come before the rm.
    ASSERT_TRUE(docker({"cp", "vesk-keep:/out/.", (copy / "volumes").string()}, 7200).ok());
    EXPECT_TRUE(docker({"rm", "--force", "vesk-keep"}).ok());
    // What the container reported is what reached the Mac.
    for (const auto& [line, file] : {std::pair{lines[3], "code.tar"}, {lines[4], "keys.tar"}}) {
        EXPECT_EQ(line, "SUM " + SHA256Hasher::hexOfFile(copy / "volumes" / file) + "  " + file);
    }
    EXPECT_EQ(lines[1], "SIZE code " + std::to_string(fs::file_size(copy / "volumes" / "code.tar")));

    // A repository with a missing object does not pass, and nothing says SAVED.
    const fs::path objects = mac.volume("vesk_code") / ".git" / "objects";
    // git keeps loose objects in folders named by the first two digits of their hash, so the
    // length 2 skips "info" and "pack". One missing object is enough, and the break leaves the
    // walk right after the removal.
    for (const auto& entry : fs::recursive_directory_iterator(objects)) {
        if (entry.is_regular_file() && entry.path().parent_path().filename().string().size() == 2) {
            fs::remove(entry.path());
            break;
        }
    }
    ASSERT_TRUE(docker(helper("vesk-keep", {"code", "keys"}, true, saveScript({"code", "keys"}))).ok());
    const CommandResult broken = docker({"start", "--attach", "vesk-keep"});
    EXPECT_EQ(broken.status, 4);
    // The script ends at the check, so no SIZE, SUM or SAVED line follows, and git's own messages
    // went to /dev/null.
    EXPECT_EQ(broken.output, "FSCK-FAILED code\n");
}

TEST_F(Scripts, TheRestoreScriptUnpacksOverWhatTheVolumesHold) {
    // Archives as a save made them, on the Mac.
    const fs::path archives = home.path() / "kept" / "volumes";
    fs::create_directories(archives);
    const fs::path source = home.path() / "source";
    // Together with the files written to the volume below this gives three cases: identity.key is
    // only in the archive, old.key is in both, and other.key is only in the volume.
    home.write(source / "keys" / "identity.key", "secret\n", 0600);
    home.write(source / "keys" / "old.key", "from the copy\n");
    // The archive is made of "." from inside the folder, so its names are relative and unpack
    // straight into /v/keys.
    for (const auto& command : {Command("/usr/bin/tar", {"-C", (source / "keys").string(), "-cpf", (archives / "keys.tar").string(), "."}, {}, 60)}) {
        ASSERT_TRUE(SystemRunner::runBlocking(command).ok());
    }
    mac.writeFile("vesk_keys", "old.key", "in the new machine\n");
    mac.writeFile("vesk_keys", "other.key", "stays\n");

    // The volume is mounted writable this time. The container must exist before cp can fill /in,
    // and it must be started only afterwards, since the script reads /in/keys.tar at once.
    ASSERT_TRUE(docker(helper("vesk-restore", {"keys"}, false, restoreScript({"keys"}))).ok());
    ASSERT_TRUE(docker({"cp", archives.string() + "/.", "vesk-restore:/in"}, 7200).ok());
    const CommandResult restored = docker({"start", "--attach", "vesk-restore"}, 7200);
    ASSERT_TRUE(restored.ok()) << restored.error;
    // No FSCK line appears because neither code nor workspace is mounted here.
    EXPECT_EQ(restored.output, "RESTORED\n");
    const fs::path keys = mac.volume("vesk_keys");
    EXPECT_EQ(readText(keys / "identity.key"), "secret\n");
    EXPECT_EQ(modeOf(keys / "identity.key"), 0600u);
    EXPECT_EQ(readText(keys / "old.key"), "from the copy\n");
    EXPECT_EQ(readText(keys / "other.key"), "stays\n");
    // The script's last step before RESTORED removes the archives from the container.
    EXPECT_FALSE(fs::exists(mac.fileInContainer("vesk-restore", "/in")));
}

TEST_F(Scripts, TheReleaseCheckRunsTheImagesProgramAgainstTheVolumes) {
    // The program writes its remark to standard error and its result to standard output, and lets
    // a file in the mounted volume decide the result, so streams, environment and mount are tested
    // together.
    mac.image("ghcr.io/vesk-maker/code:2.4.1",
              {{"/usr/local/bin/vesk-check",
                "#!/bin/sh\n"
                "echo \"checking with $VESK_DB_USER at $VESK_DB_HOST\" >&2\n"
                "test -f /code/README || { echo 'VESK-CHECK {\"ok\":false,\"passed\":0}'; exit 1; }\n"
                "echo 'VESK-CHECK {\"ok\":true,\"passed\":3}'\n"}},
              true);
    // The installer copies the program to the folder given as its first argument. That is /out
    // below, where the guard volume is mounted, so the program outlives the --rm container.
    mac.image("ghcr.io/vesk-maker/guard:1.0",
              {{"/opt/vesk-guard/bin/vesk-guard-install",
                "#!/bin/sh\nset -e\nmkdir -p \"$1/bin\"\ncp /opt/vesk-guard/share/vesk-check \"$1/bin/\"\n"},
               {"/opt/vesk-guard/share/vesk-check",
                "#!/bin/sh\nls /code\necho 'VESK-CHECK {\"ok\":true,\"passed\":1}'\n"}});
    mac.writeFile("vesk_code", "README", "code\n");

    // The order matters: the database needs the network, the installer needs its volume, and the
    // exec needs the running database.
    const std::vector<std::vector<std::string>> start{
        {"network", "create", "--internal", "vesk-check-net"},
        {"run", "-d", "--name", "vesk-check-db", "--network", "vesk-check-net", "--tmpfs",
         "/var/lib/postgresql:rw,size=2g", "--shm-size", "256m", "-e", "POSTGRES_USER=vesk", "-e",
         "POSTGRES_DB=vesk", "-e", "POSTGRES_PASSWORD=tulip", "postgres:16.4"},
        {"volume", "create", "vesk-check-guard"},
        {"run", "--rm", "--user", "0:0", "--network", "none", "--cap-drop", "ALL", "--cap-add",
         "CHOWN", "--cap-add", "DAC_OVERRIDE", "--cap-add", "FOWNER", "-v", "vesk-check-guard:/out",
         "--entrypoint", "/opt/vesk-guard/bin/vesk-guard-install", "ghcr.io/vesk-maker/guard:1.0",
         "/out"},
        {"exec", "vesk-check-db", "pg_isready", "-U", "vesk", "-d", "vesk"},
    };
    for (const auto& arguments : start) {
        const CommandResult result = docker(arguments);
        ASSERT_TRUE(result.ok()) << Text::trim(result.error);
    }
    // Holds options only, without an image, so each check can still append its mounts, entry point
    // and image. The fixed name means that the first box must be removed before the second one
    // runs.
    const std::vector<std::string> box{
        "run", "--name", "vesk-check", "--network", "vesk-check-net", "--user", "10001:10001",
        "--read-only", "--tmpfs", "/tmp:rw,exec,size=1g", "--shm-size", "512m", "--cap-drop",
        "ALL", "--security-opt", "no-new-privileges:true", "-e", "VESK_DB_HOST=vesk-check-db", "-e",
        "VESK_DB_USER=vesk", "-e", "VESK_DB_NAME=vesk", "-e", "VESK_DB_PASSWORD=tulip"};

    // The plain check: the code image's program.
    auto plain = box;
    plain.insert(plain.end(), {"-v", "vesk_code:/code:ro", "--entrypoint",
                               "/usr/local/bin/vesk-check", "ghcr.io/vesk-maker/code:2.4.1"});
    const CommandResult checked = docker(plain, 1800);
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.output, "VESK-CHECK {\"ok\":true,\"passed\":3}\n");
    // The values come from the -e options in the box, which shows that they reached the program.
    EXPECT_EQ(checked.error, "checking with vesk at vesk-check-db\n");
    EXPECT_EQ(containerNamed("vesk-check").state, "exited"); // no --rm: the clean-up removes it

    // The guarded check: the program that the guard image installed into its volume.
    ASSERT_TRUE(docker({"rm", "-f", "vesk-check"}).ok());
    // What was installed as /out/bin/vesk-check is seen here as /opt/vesk-guard/bin/vesk-check,
    // because the same volume is mounted at another place. The image is the base one, so the
    // program comes from the volume.
    auto guarded = box;
    guarded.insert(guarded.end(), {"-v", "vesk-check-guard:/opt/vesk-guard:ro", "-v",
                                   "vesk_code:/code:ro", "--entrypoint",
                                   "/opt/vesk-guard/bin/vesk-check", "ghcr.io/vesk-maker/base:2.4.1"});
    const CommandResult guardedResult = docker(guarded, 1800);
    EXPECT_EQ(guardedResult.status, 0) << guardedResult.error;
    EXPECT_EQ(guardedResult.output, "README\nVESK-CHECK {\"ok\":true,\"passed\":1}\n");

    // Containers go first, since a network or volume still in use can't be removed.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"rm", "-f", "vesk-check", "vesk-check-db"},
             {"network", "rm", "vesk-check-net"},
             {"volume", "rm", "vesk-check-guard"}}) {
        EXPECT_TRUE(docker(arguments).ok());
    }
    EXPECT_THAT(mac.containers(), IsEmpty());
    EXPECT_THAT(mac.networks(), IsEmpty());
    EXPECT_EQ(mac.volumes(), std::vector<std::string>{"vesk_code"});
}

TEST_F(Scripts, TheOwnStackLeavesTheCodeVolumeAsBase64OfATarStream) {
    mac.writeFile("vesk_code", "deploy/stack/compose.yml", "services: {}\n");
    mac.writeFile("vesk_code", "deploy/stack/tools/Dockerfile", "FROM base\n");
    // Base64 turns the binary tar stream into plain text for standard output, and -w0 keeps it on
    // one line, so trimming the ends is enough before decoding.
    const CommandResult copied =
        docker({"run", "--rm", "--network", "none", "-v", "vesk_code:/code:ro", "--entrypoint",
                "sh", "ghcr.io/vesk-maker/base:2.4.1", "-c",
                "cd /code/deploy/stack && tar -cf - . | base64 -w0"},
               120);
    ASSERT_TRUE(copied.ok()) << copied.error;
    const auto bytes = Base64::decode(Text::trim(copied.output));
    ASSERT_TRUE(bytes.has_value());
    const fs::path look = home.path() / "stack-own-look";
    fs::create_directories(look);
    // The decoded bytes are tar's standard input, which "-f -" reads, so no archive file is
    // written on the way.
    ASSERT_TRUE(SystemRunner::runBlocking(Command("/usr/bin/tar", {"-x", "-f", "-", "-C", look.string()},
                                                  paths.toolEnvironment(), 60, *bytes))
                    .ok());
    EXPECT_EQ(readText(look / "compose.yml"), "services: {}\n");
    EXPECT_EQ(readText(look / "tools" / "Dockerfile"), "FROM base\n");

    // Without the folder the shell fails, and so does the copy.
    fs::remove_all(mac.volume("vesk_code") / "deploy");
    // The failing cd skips the whole pipeline after &&, so its status is the shell's result. Had
    // the pipeline run, its status would be that of base64, its last command.
    const CommandResult none =
        docker({"run", "--rm", "--network", "none", "-v", "vesk_code:/code:ro", "--entrypoint",
                "sh", "ghcr.io/vesk-maker/base:2.4.1", "-c",
                "cd /code/deploy/stack && tar -cf - . | base64 -w0"});
    EXPECT_NE(none.status, 0);
    EXPECT_THAT(none.error, HasSubstr("/code/deploy/stack"));
}

} // namespace
} // namespace vesk::test
