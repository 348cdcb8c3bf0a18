/*
 * Checks, against real files in a temporary home, how a kept copy's manifest is written, read,
 * marked as restored, listed, verified and deleted. save() in the fixture builds a sound copy on
 * disk and returns its manifest in memory; the tests then damage, hide or mark one thing and look
 * at what copies(), waiting() or problem() answers. Expected digests come straight from OpenSSL,
 * not from KeptData itself. The last three tests need no saved copy and call the hashing, the
 * tightening of permissions and the wording directly.
 */
#include "core/data/DataBackup.h"
#include "core/data/KeptData.h"
#include "core/foundation/Files.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace kept_data_test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Manifest = KeptData::Manifest;
using Item = KeptData::Item;

// Hashes in one call and spells each byte as two lowercase digits, high half first: byte 0x3a
// gives "3", then "a". SHA-256 fills 32 bytes of the buffer, so the text is 64 characters long.
std::string opensslHex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// This file must already be in the exact form writeManifest produces, because one test compares
// the two texts byte for byte. readManifest takes a folder, which is why that test passes
// parent_path().
const fs::path fixture = fs::path(VESK_FIXTURES) / "data" / "manifest.json";

// Saves a complete copy as the save flow leaves it: the files, then the manifest with their
// digests.
class KeptHome : public ::testing::Test {
protected:
    // Declared before kept, which is built from its paths; members are initialised in this order.
    test::TempHome home;
    const KeptData kept{home.paths()};

    // The returned manifest is a value of its own, so a test can alter it without touching the one
    // on disk. The dump's bytes contain the copy's name and so differ between copies, while a
    // volume's bytes depend on the volume's name alone.
    KeptData::Copy save(const std::string& name, double savedAt,
                        const Words& volumes = {"workspace", "code"}) {
        const fs::path folder = kept.root() / name;
        Manifest manifest;
        manifest.savedAt = savedAt;
        manifest.tables = 3;
        manifest.database = item("database", "database.dump", folder, "dump of " + name);
        for (const auto& volume : volumes) {
            manifest.volumes.push_back(
                item(volume, "volumes/" + volume + ".tar", folder, "tar of " + volume));
        }
        KeptData::writeManifest(manifest, folder);
        return {folder, manifest};
    }

    // Writes the bytes and describes those same bytes, so size and digest fit the file until a
    // test changes it. "tar of code" gives a size of 11. The path stays relative to the copy's
    // folder.
    Item item(const std::string& name, const std::string& file, const fs::path& folder,
              const std::string& bytes) {
        home.write(folder / file, bytes, 0600);
        return {name, file, static_cast<std::int64_t>(bytes.size()), opensslHex(bytes)};
    }

    // Keeps the order copies() gave, so comparing with a list of names checks order as well as
    // membership.
    Words listed() const {
        Words names;
        for (const auto& copy : kept.copies()) {
            names.push_back(copy.folder.filename().string());
        }
        return names;
    }
};

// The fixture is read, written elsewhere and compared as text, so a changed key order, number
// format or indentation fails even when the values survive.
TEST_F(KeptHome, ManifestIsWrittenSortedOwnerOnlyAndReadBack) {
    const auto read = KeptData::readManifest(fixture.parent_path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->format, 1);
    // Halves and quarters are exact in binary, so comparing these doubles for equality needs no
    // tolerance.
    EXPECT_EQ(read->savedAt, 1738307700.5);
    EXPECT_EQ(read->release, "20250130120000");
    EXPECT_EQ(read->tables, 42);
    EXPECT_EQ(read->volumes.size(), 2u);
    EXPECT_EQ(read->checked.size(), 3u);
    EXPECT_FALSE(read->restoredAt);
    EXPECT_EQ(read->bytes(), 150);

    const fs::path folder = home.path() / "copy";
    fs::create_directories(folder);
    KeptData::writeManifest(*read, folder);
    EXPECT_EQ(test::readText(folder / "manifest.json"), test::readText(fixture));
    EXPECT_EQ(test::modeOf(folder / "manifest.json"), 0600u);

    kept.markRestored(folder, 1738400000);
    kept.markRestored(folder, 1738500000.25);
    const auto marked = KeptData::readManifest(folder);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->restoredAt, 1738500000.25) << "the second mark replaces the first";
    // The whole manifest is compared, so a mark that altered another field would fail here too.
    Manifest expected = *read;
    expected.restoredAt = 1738500000.25;
    EXPECT_EQ(*marked, expected);
    // A mark rewrites a manifest that was owner-only, and must not loosen its mode on the way.
    EXPECT_EQ(test::modeOf(folder / "manifest.json"), 0600u);
}

// Each broken case starts from a fresh copy of the valid JSON and changes one thing, so the
// refusal can only come from that change. The second half shows what is tolerated: an absent
// release, an unknown key and a null restoredAt.
TEST_F(KeptHome, AManifestThatIsNotOneIsNone) {
    const json good = *parseJson(test::readText(fixture));
    // The float 42.0 is dumped with its decimal point, so that case is refused for its type
    // although the value equals the valid 42.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> broken = {
        {"no tables", [](json& m) { m.erase("tables"); }},
        {"tables as a float", [](json& m) { m["tables"] = 42.0; }},
        {"no database", [](json& m) { m.erase("database"); }},
        {"a volume without its digest", [](json& m) { m["volumes"][1].erase("sha256"); }},
        {"bytes as text", [](json& m) { m["database"]["bytes"] = "100"; }},
        {"volumes as an object", [](json& m) { m["volumes"] = json::object(); }},
        {"restoredAt as text", [](json& m) { m["restoredAt"] = "yesterday"; }},
        {"not an object", [](json& m) { m = json::array(); }},
    };
    for (const auto& [what, change] : broken) {
        json manifest = good;
        change(manifest);
        home.write("broken/manifest.json", manifest.dump());
        EXPECT_FALSE(KeptData::readManifest(home.path() / "broken")) << what;
    }
    // Text that cannot be parsed and a folder that does not exist must both come back as an empty
    // result; an exception escaping readManifest would fail the test.
    home.write("broken/manifest.json", "{\"format\": 1,");
    EXPECT_FALSE(KeptData::readManifest(home.path() / "broken")) << "not JSON";
    EXPECT_FALSE(KeptData::readManifest(home.path() / "nowhere"));

    json lean = good;
    lean.erase("release");
    lean["unknown"] = true;
    // An explicit null has to read like an absent key, whereas text in the same place was refused
    // above.
    lean["restoredAt"] = nullptr;
    home.write("lean/manifest.json", lean.dump());
    const auto read = KeptData::readManifest(home.path() / "lean");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->release);
    EXPECT_FALSE(read->restoredAt);
}

// Five folders are laid out and two of them count as copies. The hidden one is complete and the
// newest of all, so it would lead the list if its dot were ignored.
TEST_F(KeptHome, CopiesNewestFirstAndTheNewestNotBroughtBackWaits) {
    EXPECT_TRUE(kept.copies().empty()) << "no kept-data folder";
    EXPECT_FALSE(kept.waiting());

    save("20250101-120000", 1735732800);
    // Names and savedAt values rise together in this test, so "newest" means the same folder by
    // either.
    save("20250301-120000", 1740830400);
    save(".20250401-120000", 1743508800); // hidden: a save under way or a leftover
    home.write(kept.root() / ".DS_Store", "finder");
    fs::create_directories(kept.root() / "20250201-120000"); // being saved: no manifest yet
    const auto noTables = save("20250215-120000", 1739620800);
    // The copy's files stay intact and one key is taken out of its list, so the list alone keeps
    // this folder from counting as a copy.
    json lacking = *parseJson(test::readText(noTables.folder / "manifest.json"));
    lacking.erase("tables");
    Files::writeJson(noTables.folder / "manifest.json", lacking, 0600);

    EXPECT_EQ(listed(), (Words{"20250301-120000", "20250101-120000"}));
    ASSERT_TRUE(kept.waiting());
    EXPECT_EQ(kept.waiting()->folder, kept.root() / "20250301-120000");

    // Marking the newest copy makes waiting() fall back to the next older one, and marking that
    // leaves nothing waiting. The marks' time is later than both copies' savedAt.
    kept.markRestored(kept.root() / "20250301-120000", 1741000000);
    EXPECT_EQ(kept.waiting()->folder, kept.root() / "20250101-120000");
    kept.markRestored(kept.root() / "20250101-120000", 1741000000);
    EXPECT_FALSE(kept.waiting());
    EXPECT_EQ(listed().size(), 2u) << "copies brought back stay listed";

    kept.markRestored(kept.root() / "20250201-120000", 1741000000);
    EXPECT_FALSE(fs::exists(kept.root() / "20250201-120000/manifest.json"))
        << "marking creates nothing";
}

TEST_F(KeptHome, AnOversizedManifestHidesOnlyItsOwnCopy) {
    save("20250101-120000", 1735732800);
    // The newest folder's list claims 64 GiB (a sparse file): it reads as no list, and the sound
    // copy beside it stays listed, waiting and among the data's backups.
    const fs::path odd = kept.root() / "20250301-120000";
    // The copy is saved in full first, so its size is the one thing wrong with the manifest
    // afterwards.
    save(odd.filename().string(), 1740830400);
    // truncate() lengthens the valid manifest with a hole of zero bytes that takes next to no disk
    // space. 64LL << 30 is 68,719,476,736 bytes; the LL is needed because the shift would overflow
    // a 32-bit int. A reader that loaded the file whole would have to take in all of it.
    ASSERT_EQ(::truncate((odd / "manifest.json").c_str(), 64LL << 30), 0);

    EXPECT_EQ(KeptData::readManifest(odd), std::nullopt);
    EXPECT_EQ(listed(), (Words{"20250101-120000"}));
    ASSERT_TRUE(kept.waiting());
    EXPECT_EQ(kept.waiting()->folder, kept.root() / "20250101-120000");
    std::vector<std::string> items;
    // The list of backups draws on the same folder, so it has to pass over the oversized manifest
    // without losing the sound copy.
    for (const auto& item : DataBackup(home.paths()).items()) {
        items.push_back(item.url.filename().string());
    }
    EXPECT_EQ(items, (Words{"20250101-120000"}));
}

// The file size limit holds for the whole process, so nothing but the mark may write a file while
// it is lowered.
TEST_F(KeptHome, AMarkThatCannotBeWrittenSaysWhyAndLeavesTheCopyWaiting) {
    const auto copy = save("20250101-120000", 1735732800);
    const std::string before = test::readText(copy.folder / "manifest.json");
    // Every write beyond one byte fails (even for root): the new list cannot be written.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and markRestored can report it.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops. The hard limit keeps its old value, because an ordinary process
    // may raise its soft limit again only as far as that.
    rlimit tiny{1, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    // The result is kept and not asserted yet: a failing ASSERT returns from the test at once and
    // would leave the limit and the handler changed for the tests after it.
    const auto why = kept.markRestored(copy.folder, 1741000000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);

    // markRestored answers with a reason when it fails and with nullopt when the mark was written.
    ASSERT_TRUE(why);
    EXPECT_FALSE(why->empty());
    // The old list must survive whole. One cut short would no longer parse, and the copy would
    // drop out of copies() altogether.
    EXPECT_EQ(test::readText(copy.folder / "manifest.json"), before);
    EXPECT_EQ(kept.waiting()->folder, copy.folder);
    EXPECT_EQ(kept.markRestored(kept.root() / "20250201-120000", 1741000000),
              "its list could not be read");
    // The same call succeeds once the limit is gone, so the failed attempt left nothing behind
    // that blocks another try.
    EXPECT_EQ(kept.markRestored(copy.folder, 1741000000), std::nullopt);
    EXPECT_FALSE(kept.waiting());
}

TEST_F(KeptHome, DeleteRemovesOnlyAFolderDirectlyInsideTheKeptDataFolder) {
    const auto copy = save("20250101-120000", 1735732800);
    save(".hidden", 1);
    home.write("elsewhere/20250101-120000/manifest.json", "{}");
    home.write("Library/Application Support/Vesk/kept-data-old/x/manifest.json", "{}");

    // The paths "x/.." and "." both lead back to the root, and "../kept-data-old/x" leaves it.
    // That sibling's name starts with the root's own name, so a plain comparison of leading text
    // would let it through. The last path is a bare relative name, which does not place it under
    // the root although a copy of that name exists there.
    for (const fs::path& refused :
         {home.path() / "elsewhere/20250101-120000", kept.root(), kept.root() / ".hidden",
          kept.root() / "20250101-120000/volumes", kept.root() / "x/..",
          kept.root() / "../kept-data-old/x", kept.root() / ".", fs::path("20250101-120000")}) {
        try {
            kept.deleteCopy(refused);
            // Reached when deleteCopy did not throw. ADD_FAILURE records the path and lets the
            // loop go on, so one run reports every path that was wrongly accepted.
            ADD_FAILURE() << "deleted " << refused;
        } catch (const KeptData::KeptError& error) {
            EXPECT_STREQ(error.what(), "That is not a kept copy of Vesk's data.");
        }
    }
    EXPECT_TRUE(fs::exists(copy.folder / "database.dump"));
    EXPECT_TRUE(fs::exists(kept.root() / ".hidden/manifest.json"));
    EXPECT_TRUE(fs::exists(home.path() / "elsewhere/20250101-120000/manifest.json"));

    // Nothing called "other" exists, so this path reaches the copy only once "other/.." is
    // cancelled out. The trailing slash leaves an empty last component, which must not hide the
    // folder's name.
    kept.deleteCopy(kept.root() / "other/.././20250101-120000/");
    EXPECT_FALSE(fs::exists(copy.folder));

    // A folder without a manifest goes too; a linked one goes as a link.
    fs::create_directories(kept.root() / "20250102-000000");
    kept.deleteCopy(kept.root() / "20250102-000000");
    EXPECT_FALSE(fs::exists(kept.root() / "20250102-000000"));
    const fs::path outside = home.write("outside/keep.txt", "mine").parent_path();
    fs::create_symlink(outside, kept.root() / "20250103-000000");
    kept.deleteCopy(kept.root() / "20250103-000000");
    // symlink_status looks at the link itself. A plain exists() follows it, and would also answer
    // false if the target had been wiped and the link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept.root() / "20250103-000000")));
    EXPECT_EQ(test::readText(outside / "keep.txt"), "mine");
}

// The damage adds up and is not undone between steps. The missing code.tar is therefore still
// missing when the dump changes, and the answers show that the database is looked at before the
// volumes.
TEST_F(KeptHome, ProblemNamesTheFirstMissingOrChangedFile) {
    auto copy = save("20250101-120000", 1735732800, {"workspace", "code", "keys"});
    EXPECT_EQ(kept.problem(copy), std::nullopt);

    fs::remove(copy.folder / "volumes/code.tar");
    EXPECT_EQ(kept.problem(copy), "volumes/code.tar is missing from the kept copy");

    // The new text differs in its last digit and has the same 23 bytes, so comparing sizes cannot
    // notice it and the digest has to.
    home.write(copy.folder / "database.dump", "dump of 20250101-120001", 0600);
    EXPECT_EQ(kept.problem(copy), "database.dump in the kept copy has changed since it was saved");

    fs::remove(copy.folder / "database.dump");
    home.write(copy.folder / "volumes/keys.tar", "other keys", 0600);
    EXPECT_EQ(kept.problem(copy), "database.dump is missing from the kept copy");
}

// The list is judged by its names and paths before the files count for anything, and every case
// gets the same sentence.
TEST_F(KeptHome, AListThisMacDidNotWriteIsRefusedWhateverTheFiles) {
    const auto sound = save("20250101-120000", 1735732800);
    // A file outside the copy that a hostile list could point at, with its true digest.
    const std::string outsideBytes = "the person's own file";
    home.write("secret.txt", outsideBytes);
    // Five steps up lead from the copy through kept-data, Vesk, Application Support and Library to
    // the home. The 21 bytes and the digest are true, so only the path can give this entry away.
    const Item outside{"code", "../../../../../secret.txt", 21, opensslHex(outsideBytes)};
    // Guards the number of steps up: if the kept-data folder moved to another depth, the test
    // would stop here and not go on with a path that leads nowhere.
    ASSERT_TRUE(fs::exists(sound.folder / outside.file));

    // A name has to be one of Vesk's volumes, appear once and go with its own file, as "code" goes
    // with "volumes/code.tar". Some entries name files that do not exist; were files checked
    // first, the answer would be that one is missing. Each change is made to a fresh copy of the
    // list in memory.
    const std::vector<std::pair<const char*, std::function<void(Manifest&)>>> hostile = {
        {"a volume name with shell characters",
         [](Manifest& m) {
             m.volumes[1] = {"code; rm -rf ~", "volumes/code; rm -rf ~.tar", 1, ""};
         }},
        {"a volume name that climbs out",
         [](Manifest& m) {
             m.volumes[1] = {"../x", "volumes/../x.tar", 1, ""};
         }},
        {"a volume file that points elsewhere", [&](Manifest& m) { m.volumes[1] = outside; }},
        {"an absolute volume file", [](Manifest& m) { m.volumes[1].file = "/etc/passwd"; }},
        {"a database file that points elsewhere",
         [&](Manifest& m) {
             m.database = {"database", outside.file, 21, outside.sha256};
         }},
        {"the database under another name", [](Manifest& m) { m.database.name = "code"; }},
        {"a volume twice", [](Manifest& m) { m.volumes.push_back(m.volumes[1]); }},
        {"a volume that is not Vesk's",
         [](Manifest& m) {
             m.volumes[0] = {"postgres", "volumes/postgres.tar", 1, ""};
         }},
        {"a volume's file under another volume's name",
         [](Manifest& m) { m.volumes[0].file = "volumes/code.tar"; }},
    };
    for (const auto& [what, change] : hostile) {
        KeptData::Copy copy = sound;
        change(copy.manifest);
        EXPECT_EQ(kept.problem(copy), "the kept copy's list is not one this Mac wrote") << what;
    }

    // Every volume of Vesk's, each once, is a list this Mac writes.
    KeptData::Copy all = save("20250102-120000", 1735819200, KeptData::volumes());
    // Holds the check from the other side: a name added to volumes() that problem() does not
    // accept would fail here.
    EXPECT_EQ(kept.problem(all), std::nullopt);
}

TEST(KeptDataHash, TheSystemsSHA256InPiecesOf8MiB) {
    test::TempHome home;
    // 8u << 20 is 8,388,608 bytes. The sizes tried are one byte, one short of a piece, exactly a
    // piece and one over, so a reader working in such pieces meets a full piece followed by a
    // single byte.
    const size_t piece = 8u << 20;
    std::string bytes(piece + 1, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The bytes vary with their position, so a piece dropped, repeated or read out of order
        // changes the digest. Index 1, for example, gives 324027, whose low byte is 187.
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    for (size_t size : {size_t{1}, piece - 1, piece, piece + 1}) {
        const std::string_view part(bytes.data(), size);
        const fs::path file = home.write("f-" + std::to_string(size), std::string(part));
        EXPECT_EQ(KeptData::hash(file), opensslHex(part)) << size;
    }
    // A file without bytes is no error: it has the digest of no input.
    EXPECT_EQ(KeptData::hash(home.write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Failures must throw, since a digest of no bytes would make an unreadable path look like an
    // empty file.
    EXPECT_THROW(KeptData::hash(home.path() / "missing"), Error);
    // On POSIX systems a folder can be opened for reading and it is the read that fails, so an
    // error at that later step must be noticed too.
    EXPECT_THROW(KeptData::hash(home.path()), Error);
}

TEST(KeptDataLockDown, FoldersOwnerOnlyFilesOwnerOnlyLinksUntouched) {
    test::TempHome home;
    const fs::path copy = home.path() / "kept-data/20250101-120000";
    home.write(copy / "volumes/code.tar", "tar", 0644);
    home.write(copy / "database.dump", "dump", 0666);
    home.write(copy / ".hidden/file", "x", 0644);
    const fs::path outsideFile = home.write("outside/file", "mine", 0644);
    const fs::path outsideFolder = outsideFile.parent_path();
    fs::permissions(outsideFolder, fs::perms(0755));
    fs::permissions(copy / "volumes", fs::perms(0755));
    // Mode 0 lets an ordinary user neither list nor enter the folder, so lockDown has to set its
    // mode before going down to the file inside. It is applied here after that file has been
    // written, for the same reason.
    fs::permissions(copy / ".hidden", fs::perms(0));
    // Changing a mode through a link normally changes its target, so lockDown has to pass over
    // links, or the file and folder outside the copy would lose their modes.
    fs::create_symlink(outsideFile, copy / "volumes/link-to-file");
    fs::create_symlink(outsideFolder, copy / "link-to-folder");

    KeptData::lockDown(copy);
    EXPECT_EQ(test::modeOf(copy), 0700u);
    EXPECT_EQ(test::modeOf(copy / "volumes"), 0700u);
    EXPECT_EQ(test::modeOf(copy / "volumes/code.tar"), 0600u);
    EXPECT_EQ(test::modeOf(copy / "database.dump"), 0600u);
    EXPECT_EQ(test::modeOf(copy / ".hidden"), 0700u);
    EXPECT_EQ(test::modeOf(copy / ".hidden/file"), 0600u);
    EXPECT_EQ(test::modeOf(outsideFile), 0644u);
    EXPECT_EQ(test::modeOf(outsideFolder), 0755u);
}

// Only a middle stretch of the text is fixed, so the words before and after it may change freely.
// The folder has to be shown from "~" and not with the temporary home's full path.
TEST(KeptDataWords, KeepDetailNamesTheFolderFromTheHome) {
    test::TempHome home;
    const std::string detail = KeptData(home.paths()).keepDetail();
    EXPECT_NE(detail.find(". The copy goes to ~/Library/Application Support/Vesk/kept-data/ and "
                          "holds Vesk's keys, "
                          "so only your user on this Mac can open it. When you press Start Vesk,"),
              std::string::npos)
        << detail;
}

} // namespace
} // namespace kept_data_test
} // namespace vesk
