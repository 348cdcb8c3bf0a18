/*
 * Checks the side of the Linux wipe that runs without an engine: the order of its parts, the
 * wording of outcomes and reports, the typed confirmation, the lists of what goes and what stays,
 * and the copy of a backup into Documents. Many checks compare whole sentences, so rewording one
 * in LinuxWipe means changing it here too. Tests that need files build them in a TempHome. The
 * backup tests share one fixed instant, and those that check the dated folder's name set the time
 * zone first, because that name is in local time.
 */
#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/Shell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <unordered_set>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Part = LinuxWipe::Part;
using Outcome = LinuxWipe::Outcome;
using Line = LinuxWipe::Line;
using Report = LinuxWipe::Report;

// The raw values must survive a round trip, and their order is the order of allCases(). Erasing
// without a copy drops keepData and leaves the other five in the same order.
TEST(LinuxWipePlan, PartsInOrderByRawValue) {
    Words raw;
    for (Part part : Part::allCases()) {
        raw.emplace_back(part.rawValue());
        EXPECT_EQ(Part::fromRawValue(part.rawValue()), part);
    }
    EXPECT_EQ(raw, (Words{"hold", "keepData", "containers", "machine", "folders", "appFiles"}));
    EXPECT_EQ(Part::parts(true), Part::allCases());
    EXPECT_EQ(Part::parts(false), (std::vector<Part>{Part::hold, Part::containers, Part::machine,
                                                     Part::folders, Part::appFiles}));
    // Near misses must give no part: matching is exact, with no case folding ("Hold", "keepdata")
    // and no trimming ("appFiles " with its trailing space).
    for (const char* notAPart : {"", "Hold", "keepdata", "appFiles ", "wipe"}) {
        EXPECT_FALSE(Part::fromRawValue(notAPart)) << notAPart;
    }
    EXPECT_EQ(Part(Part::machine).title(), "Vesk's Linux machine and its disks");
    // Six entries in the set mean that hashing and equality together keep the six parts apart.
    const std::unordered_set<Part> set(Part::allCases().begin(), Part::allCases().end());
    EXPECT_EQ(set.size(), 6u);
}

// A removed outcome shows its text as given, a failed one gets the prefix "Could not remove: ",
// and the other two have fixed sentences that take no text.
TEST(LinuxWipePlan, OutcomeWords) {
    EXPECT_EQ(Outcome::removed("Removed ~/x.").words(), "Removed ~/x.");
    EXPECT_EQ(Outcome::failed("~/x (busy)").words(), "Could not remove: ~/x (busy)");
    EXPECT_EQ(Outcome::alreadyGone().words(), "Already gone.");
    EXPECT_EQ(Outcome::goneWithDisk().words(),
              "The Linux machine was not running: they go with its disk.");
    EXPECT_TRUE(Outcome::failed("x").failed());
    EXPECT_FALSE(Outcome::removed("x").failed());
    // Equality looks at both the text and the kind: the first pair differs in text alone, the
    // second in kind alone.
    EXPECT_NE(Outcome::failed("x"), Outcome::failed("y"));
    EXPECT_NE(Outcome::failed("x"), Outcome::removed("x"));
}

// The cases run from full success to nothing removed. The last one has a failed keepData and a
// failed machine, so it fits both "not wiped completely" and "Nothing was removed"; the latter
// must win, which fixes the order in which the report tests its conditions.
TEST(LinuxWipePlan, ReportHeadlineAndSummaryFirstMatchWins) {
    const Line held(Part::hold, Outcome::removed("Vesk stays stopped until you press Start Vesk."));
    const Line keepFailed(Part::keepData, Outcome::failed("no room"));
    const Line machineFailed(Part::machine, Outcome::failed("still running"));
    struct Case {
        Report report;
        bool ok;
        bool nothingRemoved;
        const char* headline;
        const char* summaryStart;
    };
    // Each report is built from its lines, the folder of the kept copy, and whether the data was
    // to be kept. That last flag alone separates the first two cases, which have no lines at all
    // and still count as ok. In the third, a part that was already gone does not spoil the
    // success.
    const Case cases[] = {
        {{{}, std::nullopt, false},
         true,
         false,
         "Vesk's Linux and its data are wiped",
         "Nothing of Vesk's Linux is left on this Mac."},
        {{{}, std::nullopt, true},
         true,
         false,
         "Vesk's Linux is removed, and your data is kept",
         "Nothing of Vesk's Linux is left on this Mac, and a checked copy"},
        {{{held, Line(Part::folders, Outcome::alreadyGone())}, std::nullopt, false},
         true,
         false,
         "Vesk's Linux and its data are wiped",
         "Nothing of Vesk's Linux"},
        {{{held, machineFailed}, std::nullopt, true},
         false,
         false,
         "Vesk's Linux is not wiped completely",
         "Something of it is still there."},
        {{{keepFailed, machineFailed}, std::nullopt, true},
         false,
         true,
         "Nothing was removed",
         "Your data could not be saved and checked"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.report.ok(), c.ok) << c.headline;
        EXPECT_EQ(c.report.nothingRemoved(), c.nothingRemoved) << c.headline;
        EXPECT_EQ(c.report.headline(), c.headline);
        // rfind with position 0 can match at the very start alone, so this is a starts-with check
        // that leaves the rest of the summary free.
        EXPECT_EQ(c.report.summary().rfind(c.summaryStart, 0), 0u) << c.report.summary();
    }
}

// Surrounding blanks, tabs and line ends are ignored and so is letter case, but what remains must
// be the whole word: "WIPED" and "wipe it" begin with it and are still refused.
TEST(LinuxWipePlan, ConfirmedByTheWordAlone) {
    for (const char* yes : {"WIPE", " wipe\n", "\tWiPe  ", "wipe\r\n"}) {
        EXPECT_TRUE(LinuxWipe::confirmed(yes)) << yes;
    }
    // The last entry holds the UTF-8 bytes of a dotless i, which Unicode upper-cases to a plain I.
    // It must not pass, so case folding has to stay within ASCII.
    for (const char* no : {"", "wipe.", "wipe it", "w ipe", "WIPED", "w\xC4\xB1pe"}) {
        EXPECT_FALSE(LinuxWipe::confirmed(no)) << no;
    }
}

TEST(LinuxWipePlan, GoesNamesTheMachineItsSizeAndFolders) {
    test::TempHome home;
    const LinuxWipe wipe(home.paths());
    // The given size is used instead of measuring. Sizes are decimal and shown in whole units:
    // 12,500,000,000 bytes are 12.5 GB and appear as 13 GB, where units of 1024 would give about
    // 11.6.
    const Words keeping = wipe.goes(12'500'000'000, true);
    EXPECT_EQ(keeping,
              (Words{"Vesk's containers, images, volumes and networks inside its Linux, once a "
                     "copy of your data is "
                     "saved and checked.",
                     "Vesk's Linux machine and its disks: Colima's machine \"vesk\" (13 GB on this "
                     "Mac's disk).",
                     "Colima's and Lima's folders for that machine: ~/.colima/vesk, "
                     "~/.colima/_lima/colima-vesk, "
                     "~/.colima/_lima/_disks/colima-vesk, ~/.colima/_store/colima-vesk.json.",
                     "What this app read from that Vesk's own stack file."}));

    // Without a size given, the machine is measured: nothing there leaves the size out.
    const Words erasing = wipe.goes(std::nullopt, false);
    EXPECT_EQ(
        erasing[0],
        "Vesk's containers, images, volumes and networks inside its Linux, with all of Vesk's "
        "data in them.");
    EXPECT_EQ(erasing[1], "Vesk's Linux machine and its disks: Colima's machine \"vesk\".");
    // 200,000 bytes are 0.2 MB, yet the sentence says 1 MB: a small machine that exists is not
    // shown as 0 MB. The earlier call found no folder and left the size out altogether.
    home.write(".colima/vesk/colima.yaml", std::string(200'000, 'x'));
    EXPECT_EQ(
        wipe.goes(std::nullopt, false)[1],
        "Vesk's Linux machine and its disks: Colima's machine \"vesk\" (1 MB on this Mac's disk).");
}

TEST(LinuxWipePlan, StaysNamesKeptCopiesAndOtherMachines) {
    test::TempHome home;
    const LinuxWipe wipe(home.paths());
    const Words plain = wipe.stays(false);
    EXPECT_EQ(
        plain,
        (Words{"Vesk for Mac, its menu-bar item, its login items and Vesk starting with the Mac.",
               "Vesk's own tools (Colima, Lima, Docker's command-line tool, Docker Compose) and "
               "this app's "
               "settings.",
               "The backups this app made, in ~/Library/Application Support/Vesk/backups, and any "
               "backup saved "
               "to Documents.",
               "Docker Desktop, Homebrew, ~/.docker and any other Colima machine.",
               "Vesk's registration on Quayside: a wipe on this Mac never deletes it."}));

    // Keeping the data puts one more sentence at the front, so the five plain ones become six.
    const Words keeping = wipe.stays(true);
    ASSERT_EQ(keeping.size(), 6u);
    EXPECT_EQ(
        keeping[0],
        "A checked copy of your Vesk's data, in ~/Library/Application Support/Vesk/kept-data/ "
        "(it holds Vesk's keys).");

    // Bare folders under ~/.colima are enough to count as other machines. They are made as work,
    // then default, while the sentence expected below lists them by name.
    fs::create_directories(home.path() / ".colima/work");
    fs::create_directories(home.path() / ".colima/default");
    // A copy folder without a readable manifest is no kept copy.
    fs::create_directories(KeptData(home.paths()).root() / "20250101-000000");
    EXPECT_EQ(
        wipe.stays(false)[3],
        "Docker Desktop, Homebrew, ~/.docker, and your other Colima machines: default, work.");
    // Still five sentences: the dated folder made above has no manifest yet, so no line about
    // earlier copies appears.
    EXPECT_EQ(wipe.stays(false).size(), 5u);

    // Writing a manifest turns the same folder into a kept copy. The database.dump it lists is
    // never created here, so this list goes by the manifest and does not check the files behind
    // it.
    KeptData::Manifest manifest;
    manifest.database = {"database", "database.dump", 1, std::string(64, '0')};
    KeptData::writeManifest(manifest, KeptData(home.paths()).root() / "20250101-000000");
    const Words withCopies = wipe.stays(false);
    ASSERT_EQ(withCopies.size(), 6u);
    EXPECT_EQ(
        withCopies[4],
        "Copies of Vesk's data kept earlier, in ~/Library/Application Support/Vesk/kept-data/.");
    EXPECT_EQ(wipe.stays(true).size(), 6u) << "keeping never shows the copies kept earlier";
}

// Local time for the dated folder: a fixed zone two hours ahead of UTC, restored afterwards.
class LocalZone {
public:
    // In a POSIX zone string the sign is reversed: "XST-2" lies two hours east of UTC. The old
    // value is copied into a string before setenv, since that call may invalidate the pointer from
    // getenv, and tzset makes the C library take up the change. TZ belongs to the whole process,
    // so an instance affects every thread while it lives.
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was not set before is unset again rather than left empty, and tzset runs
    // last so that later tests see the restored zone.
    ~LocalZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty optional means TZ was not set at all, which differs from a TZ set to an empty string.
    std::optional<std::string> saved_;
};

constexpr double jan31at0715utc = 1738307700; // 2025-01-31 07:15:00 UTC

// Follows a backup from the callback that makes it, through the copy, to the note beside it. With
// the zone two hours ahead, 07:15 UTC becomes "0915" in the folder's name, while the file keeps
// its own name with 071500.
TEST(LinuxWipeBackup, CopiesTheBackupIntoADatedFolderWithAQuotedRestoreCommand) {
    LocalZone zone("XST-2");
    test::TempHome home;
    const fs::path backup =
        home.write("Library/Application Support/Vesk/backups/20250131-071500-before-wipe.dump",
                   "PGDMP dump bytes", 0600);
    // Shell characters in the person's own folder names.
    const fs::path documents = home.path() / "Docs $HOME `id` it's";
    Words levels;
    // The callback stands for the maker of the backup. It records the level it is asked for, so
    // the check below also proves that it ran exactly once.
    const auto [folder, sentence] = LinuxWipe::saveBackup(
        [&](const std::string& level) {
            levels.push_back(level);
            return std::pair<std::optional<fs::path>, std::string>{backup, "Saved Vesk's database"};
        },
        documents, jan31at0715utc);

    EXPECT_EQ(levels, Words{"before-wipe"});
    ASSERT_TRUE(folder) << sentence;
    // The callback's own "Saved Vesk's database" is dropped on success; a sentence comes back when
    // something failed.
    EXPECT_EQ(sentence, "");
    EXPECT_EQ(*folder, documents / "Vesk backup 2025-01-31 0915");
    EXPECT_EQ(test::modeOf(*folder), 0700u);
    const fs::path target = *folder / "20250131-071500-before-wipe.dump";
    EXPECT_EQ(test::readText(target), "PGDMP dump bytes");
    EXPECT_EQ(test::modeOf(target), 0600u);
    EXPECT_EQ(test::readText(backup), "PGDMP dump bytes") << "the backup itself stays";

    const std::string note = test::readText(*folder / "What this is.txt");
    // The expected command uses Shell::quote as well, so this checks which paths go into the note.
    // The next test spells out the quoting itself.
    const std::string command =
        Shell::quote(LinuxWipe::hostdPath()) + " restore " + Shell::quote(target.string());
    EXPECT_EQ(note,
              "A copy of Vesk's database, saved by Vesk for Mac before Vesk's Linux was wiped.\n"
              "It holds Vesk's memory, chats and settings. Keep it private: it is all of your "
              "Vesk's data.\n"
              "Vesk's keys and its own code are not in it. A Connected Vesk is brought back with "
              "its recovery "
              "words.\n"
              "\n"
              "To put it back into a new Vesk on this Mac, once Vesk runs again, in Terminal:\n" +
                  command + "\n");
    EXPECT_EQ(fs::path(LinuxWipe::hostdPath()).filename(), "vesk-hostd");
    EXPECT_TRUE(fs::path(LinuxWipe::hostdPath()).is_absolute());

    // Twice in the same minute: both copies share the folder, and the note names the later one.
    const fs::path later = home.write(
        "Library/Application Support/Vesk/backups/20250131-071540-before-wipe.dump", "later", 0600);
    // 40 seconds later is 07:15:40, still the same minute, so the folder's name is the same and
    // the second copy must join the first instead of failing on an existing folder.
    const auto again = LinuxWipe::copyToDocuments(later, documents, jan31at0715utc + 40);
    ASSERT_EQ(again.first, folder) << again.second;
    EXPECT_TRUE(fs::exists(target));
    EXPECT_NE(test::readText(*folder / "What this is.txt")
                  .find(Shell::quote((*folder / later.filename()).string())),
              std::string::npos);
    // A copy in progress has a name starting with a dot, such as ".b.dump.copying", so no entry
    // may start with one once both copies are done.
    for (const auto& entry : fs::directory_iterator(*folder)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "no half-made copy is left";
    }
}

TEST(LinuxWipeBackup, TheNotePastesSafelyWhateverThePathHolds) {
    // The first path has no special characters and stays bare. In the second, the quote in a'b is
    // written as '\'' (close, escaped quote, reopen), and the rest stays inside single quotes,
    // where a shell runs neither $(...) nor backticks.
    const std::string note =
        LinuxWipe::backupNote("/opt/vesk/bin/vesk-hostd", "/home/a'b/$(touch x)/`id`/x.dump");
    // The note ends with a newline, so the search starts one character before it; otherwise it
    // would find that final newline and leave an empty last line.
    const std::string last = note.substr(note.rfind('\n', note.size() - 2) + 1);
    EXPECT_EQ(last, "/opt/vesk/bin/vesk-hostd restore '/home/a'\\''b/$(touch x)/`id`/x.dump'\n");
}

// Folders need the execute bit to be opened, so they get 0700 while files get 0600. The key starts
// as 0644 to show that the copy tightens modes rather than carrying them over.
TEST(LinuxWipeBackup, AFolderBackupStaysOpenableByItsOwner) {
    test::TempHome home;
    const fs::path backup = home.path() / "backups/20250131-071500-before-wipe";
    home.write(backup / "vesk_keys/key.pem", "secret", 0644);
    const auto [folder, sentence] =
        LinuxWipe::copyToDocuments(backup, home.path() / "Documents", jan31at0715utc);
    ASSERT_TRUE(folder) << sentence;
    const fs::path target = *folder / backup.filename();
    EXPECT_EQ(test::modeOf(target), 0700u);
    EXPECT_EQ(test::modeOf(target / "vesk_keys"), 0700u);
    EXPECT_EQ(test::modeOf(target / "vesk_keys/key.pem"), 0600u);
    EXPECT_EQ(test::readText(target / "vesk_keys/key.pem"), "secret");
}

TEST(LinuxWipeBackup, ACopyCutShortLeavesTheEarlierOneAndTheNextCopyConverges) {
    LocalZone zone("UTC0");
    test::TempHome home;
    const fs::path folder = home.path() / "Documents/Vesk backup 2025-01-31 0715";
    const fs::path target = home.write(folder / "b.dump", "earlier copy", 0600);
    // What a copy killed half-way leaves behind.
    home.write(folder / ".b.dump.copying", "half of a co", 0600);

    // This source does not exist yet, so the first copy fails; it is written further down for the
    // second one.
    const fs::path gone = home.path() / "backups/b.dump";
    EXPECT_FALSE(LinuxWipe::copyToDocuments(gone, home.path() / "Documents", jan31at0715utc).first);
    EXPECT_EQ(test::readText(target), "earlier copy") << "a failed copy keeps the earlier one";

    home.write(gone, "new copy", 0600);
    // The leftover half copy must neither block this attempt nor outlive it, and the target is
    // replaced although it already exists.
    const auto [made, sentence] =
        LinuxWipe::copyToDocuments(gone, home.path() / "Documents", jan31at0715utc);
    ASSERT_EQ(made, folder) << sentence;
    EXPECT_EQ(test::readText(target), "new copy");
    EXPECT_FALSE(fs::exists(folder / ".b.dump.copying"));
}

TEST(LinuxWipeBackup, FailuresGiveTheirSentence) {
    test::TempHome home;
    const fs::path documents = home.path() / "Documents";
    // When no backup is made, the maker's sentence is passed on unchanged and the Documents folder
    // is not even created.
    const auto none = LinuxWipe::saveBackup(
        [](const std::string&) {
            return std::pair<std::optional<fs::path>, std::string>{std::nullopt,
                                                                   "pg_dump failed: no database"};
        },
        documents, jan31at0715utc);
    EXPECT_EQ(none, (std::pair<std::optional<fs::path>, std::string>{
                        std::nullopt, "pg_dump failed: no database"}));
    EXPECT_FALSE(fs::exists(documents)) << "nothing is written without a backup";

    // An exception from the maker does not escape saveBackup: its message becomes the sentence.
    const auto thrown = LinuxWipe::saveBackup(
        [](const std::string&) -> std::pair<std::optional<fs::path>, std::string> {
            throw std::runtime_error("the updater broke");
        },
        documents, jan31at0715utc);
    EXPECT_EQ(thrown.second, "the updater broke");

    const fs::path missing = home.path() / "backups/gone.dump";
    // The sentence names where the backup was made, so that a person can still find it when just
    // the copy failed. Its ending varies with the cause, so the start alone is compared.
    const auto [folder, sentence] = LinuxWipe::copyToDocuments(missing, documents, jan31at0715utc);
    EXPECT_FALSE(folder);
    EXPECT_EQ(sentence.rfind("the backup was made at " + missing.string() +
                                 ", and could not be copied to Documents: ",
                             0),
              0u)
        << sentence;

    // Documents is a file: the folder cannot be made.
    home.write("Plain", "x");
    const fs::path backup = home.write("b.dump", "d");
    const auto blocked = LinuxWipe::copyToDocuments(backup, home.path() / "Plain", jan31at0715utc);
    EXPECT_FALSE(blocked.first);
    EXPECT_NE(blocked.second.find("could not be copied to Documents: "), std::string::npos);
}

} // namespace
} // namespace vesk
