#pragma once

#include "core/data/KeptData.h"
#include "core/supervision/DesiredState.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/StandInMac.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk {
class LinuxWipe;
}

namespace vesk::test {

// The set-up of the tests that keep a person's data and wipe Vesk's Linux on the stand-in Mac:
// a running Vesk whose database holds rows and whose volumes hold files, with a copy kept
// earlier and the person's own things beside it.

// A home with the stand-in Mac, whose database is the real one, and the copies kept from it.
class KeptDataHome : public ::testing::Test {
protected:
    TempHome home;
    StandInMac mac{home};
    const Paths paths = home.paths();
    const KeptData kept{paths};
    const PostgresServer& server = PostgresServer::shared();
};

// The stack: its database, and a core that keeps its workspace, code and keys in volumes.
extern const std::string keptDataStack;

// The machine made and running on the real database, this stack file written with this password,
// a release of Vesk's images named, and the stack up.
void startStack(const TempHome& home, StandInMac& mac, const PostgresServer& server,
                const std::string& stackFile, const std::string& password);

// keptDataStack started, two tables with rows in the database, a git repository in code, a note
// in workspace and a key ("key\n") in keys.
void runningVesk(const TempHome& home, StandInMac& mac, const PostgresServer& server,
                 const std::string& password);

// A copy kept earlier into this folder: a four-byte dump of one table and its manifest.
void keepEarlierCopy(const TempHome& home, const std::filesystem::path& folder);

// The files this app read from a Vesk: its own stack, the last good one, applied.json and
// held.json.
void writeAppFiles(const TempHome& home);

// The person's things beside Vesk, which no wipe touches: another Colima machine of this name,
// Docker's settings, a file beside Vesk's machine folders, and backups in Documents and in the
// support folder.
void writeBesideVesk(const TempHome& home, const std::string& otherMachine);

// Vesk set up, of the default size, and wanted in this state.
void saveSetUp(const Paths& paths, DesiredState::Want want);

// The home without what a wipe may change: the wipe's folders and app files, these paths too,
// and the copies kept but the one in `earlier`.
Tree outsideVesk(const TempHome& home, const LinuxWipe& wipe, const std::filesystem::path& earlier,
                 const std::vector<std::filesystem::path>& alsoVesk);

// Nothing of Vesk's Linux is left: no machine, nothing the wipe removes, no app file.
void expectLinuxGone(const StandInMac& mac, const LinuxWipe& wipe);

} // namespace vesk::test
