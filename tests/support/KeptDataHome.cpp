#include "tests/support/KeptDataHome.h"

#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/SHA256.h"
#include "core/foundation/Text.h"
#include "core/releases/ReleaseCheck.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vesk::test {

namespace fs = std::filesystem;

const std::string keptDataStack = R"(services:
  postgres:
    image: postgres:16.4
    restart: unless-stopped
    volumes: ["pgdata:/var/lib/postgresql/data"]
  core:
    image: ghcr.io/vesk-maker/core:2.4.1
    restart: unless-stopped
    volumes: ["workspace:/workspace", "code:/code", "keys:/keys"]
volumes:
  pgdata:
  workspace:
  code:
  keys:
)";

void startStack(const TempHome& home, StandInMac& mac, const PostgresServer& server,
                const std::string& stackFile, const std::string& password) {
    const Paths paths = home.paths();
    mac.makeMachine();
    mac.useDatabase(server);
    mac.writeStack(stackFile, "POSTGRES_PASSWORD=" + password + "\n");
    home.write(paths.releaseEnv(),
               "VESK_BASE_IMAGE=" + ReleaseCheck::registries().front() + "vesk-base:2.4.1\n");
    mac.startStack();
}

void runningVesk(const TempHome& home, StandInMac& mac, const PostgresServer& server,
                 const std::string& password) {
    startStack(home, mac, server, keptDataStack, password);
    server.execute("vesk", "create table people (id int primary key, name text);"
                           "insert into people values (1, 'Ann'), (2, 'Jörg');"
                           "create table chats (id serial primary key, said text);"
                           "insert into chats (said) values ('hello');");
    mac.gitRepository("vesk_code", "", {{"README", "the code\n"}});
    mac.writeFile("vesk_workspace", "notes/today.md", "# Today\n");
    mac.writeFile("vesk_keys", "identity.key", "key\n", 0600);
}

void keepEarlierCopy(const TempHome& home, const fs::path& folder) {
    KeptData::Manifest manifest;
    manifest.savedAt = 1704067200;
    manifest.tables = 1;
    manifest.database = {"database", "database.dump", 4, SHA256Hasher::hex("dump")};
    home.write(folder / "database.dump", "dump", 0600);
    KeptData::writeManifest(manifest, folder);
}

void writeAppFiles(const TempHome& home) {
    const Paths paths = home.paths();
    home.write(paths.stackOwn() / "compose.yml", "services: {}\n");
    home.write(paths.stackOwnGood() / "compose.yml", "services: {}\n");
    home.write(paths.appliedFile(), "{}\n");
    home.write(paths.heldFile(), "{}\n");
}

void writeBesideVesk(const TempHome& home, const std::string& otherMachine) {
    home.write(".colima/" + otherMachine + "/colima.yaml", "cpu: 2\n");
    home.write(".colima/_lima/colima-" + otherMachine + "/lima.yaml", "vmType: vz\n");
    home.write(".colima/_lima/_disks/colima-" + otherMachine + "/datadisk", otherMachine + " data");
    home.write(".colima/_store/colima-" + otherMachine + ".json", "{}");
    home.write(".colima/_store/colima-vesk.json.bak", "keep me");
    home.write(".colima/vesk-notes.txt", "keep me");
    home.write(".docker/config.json", "{}");
    home.write("Documents/Vesk backup 2024-05-31 1200/What this is.txt", "keep me");
    home.write(home.paths().backups() / "20240530-120000-by-hand.dump", "PGDMP", 0600);
}

void saveSetUp(const Paths& paths, DesiredState::Want want) {
    DesiredState state;
    state.want = want;
    state.setupDone = true;
    state.startedStack = want == DesiredState::Want::running;
    state.size = MachineSize{4, 8, 80};
    state.setupKind = SetupKind::independent;
    state.save(paths);
}

Tree outsideVesk(const TempHome& home, const LinuxWipe& wipe, const fs::path& earlier,
                 const std::vector<fs::path>& alsoVesk) {
    Tree all = tree(home.path());
    std::vector<std::string> vesk;
    for (const auto& list : {alsoVesk, wipe.colimaFolders(), wipe.appFiles()}) {
        for (const auto& entry : list) {
            vesk.push_back(fs::relative(entry, home.path()).string());
        }
    }
    const std::string keptRoot =
        fs::relative(KeptData(home.paths()).root(), home.path()).string() + "/";
    for (auto it = all.begin(); it != all.end();) {
        const bool ours = std::any_of(vesk.begin(), vesk.end(), [&](const std::string& v) {
            return it->first == v || Text::startsWith(it->first, v + "/");
        });
        const bool keptNow = Text::startsWith(it->first, keptRoot) &&
                             !Text::startsWith(it->first, keptRoot + earlier.filename().string());
        it = ours || keptNow ? all.erase(it) : std::next(it);
    }
    return all;
}

void expectLinuxGone(const StandInMac& mac, const LinuxWipe& wipe) {
    EXPECT_FALSE(mac.machineExists());
    EXPECT_FALSE(wipe.anythingLeft());
    for (const auto& entry : wipe.appFiles()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << entry;
    }
}

} // namespace vesk::test
