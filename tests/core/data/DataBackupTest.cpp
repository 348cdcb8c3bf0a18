/*
 * Checks how backups are found, ordered, deleted and put into words, using real files in a
 * temporary home. Items come from the backups folder, the root of the kept copies and, when one is
 * given, a Documents folder. The list is read from disk on each call, so a test can change files
 * and ask the same object again. A date comes from a stamp in the name where there is one,
 * otherwise from the modification time, which must be set after a folder's files are written.
 */
#include "core/data/DataBackup.h"
#include "core/data/KeptData.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Kind = DataBackup::Kind;

// Seconds since 1970 of a UTC time.
double utc(int year, int month, int day, int hour, int minute, int second = 0) {
    struct tm time {};
    // struct tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2.
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    // timegm reads the fields as UTC whatever TZ says; mktime would shift the result with the zone
    // that a test has set.
    return static_cast<double>(::timegm(&time));
}

void setModified(const fs::path& entry, double when) {
    struct timespec times[2];
    // Sets access and modification time to a whole second, so that comparing with utc is exact. A
    // link would get the time itself, not its target.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
}

// The computer's time zone for one test; the earlier one comes back afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* earlier = std::getenv("TZ")) {
            // Copied into a string because the pointer from getenv may not survive the setenv that
            // follows. Both here and in the destructor, tzset makes the C library take up the
            // change.
            earlier_ = earlier;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (earlier_) {
            ::setenv("TZ", earlier_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty means TZ was not set at all. The destructor then removes it, since an empty TZ is not
    // the same as none.
    std::optional<std::string> earlier_;
};

class Backups : public ::testing::Test {
protected:
    // Comes first because the paths below are worked out from it when the fixture is built.
    test::TempHome home;
    const fs::path backups = home.paths().backups();
    const fs::path kept = KeptData(home.paths()).root();
    const fs::path documents = home.path() / "Documents";

    fs::path file(const fs::path& at, std::size_t bytes) {
        // Only the length matters to these tests. The path is returned so that a call can be
        // wrapped in setModified.
        return home.write(at, std::string(bytes, 'x'));
    }

    // A kept copy as a finished save leaves it: its files, then its manifest.
    fs::path keptCopy(const std::string& name) {
        const fs::path folder = kept / name;
        file(folder / "database.dump", 100);
        file(folder / "volumes" / "code.tar", 50);
        KeptData::Manifest manifest;
        // The sizes match the files written above, 100 and 50 bytes. The manifest is written last
        // because its presence marks the copy as complete.
        manifest.database = {"database", "database.dump", 100, std::string(64, '0')};
        manifest.volumes = {{"code", "volumes/code.tar", 50, std::string(64, '1')}};
        KeptData::writeManifest(manifest, folder);
        return folder;
    }

    std::vector<std::string> listed(const DataBackup& data) const {
        std::vector<std::string> names;
        for (const auto& item : data.items()) {
            names.push_back(item.url.filename().string());
        }
        return names;
    }
};

TEST_F(Backups, EveryCopyIsListedNewestFirstWithItsKindDateAndSize) {
    file(backups / "20250301-120000-by-hand.dump", 10);
    file(backups / "20250302-120000-before-wipe.dump", 20);
    file(backups / "20250303-120000-vesk.dump", 30);
    // Holds both markers, and the ending "by-hand" decides: it is expected as byHand, not as
    // beforeRemoving.
    file(backups / "20250304-120000-before-wipe-by-hand.dump", 40);
    // Has no stamp in its name, so its modification time dates it. The next one has an X where the
    // hyphen belongs and is treated the same way, which puts it in January and not in March.
    setModified(file(backups / "manual.dump", 5), utc(2025, 2, 1, 8, 0));
    setModified(file(backups / "20250301X120000.dump", 6), utc(2025, 1, 15, 8, 0));
    // Names that begin with a dot are left out, here and among the kept copies and Documents
    // folders below.
    file(backups / ".20250310-120000-by-hand.dump.copying", 7);
    // A volume backup is a folder: its regular files count, a link to a large file does not.
    file(backups / "20250305-120000-before-update" / "pgdata.tar", 5);
    file(backups / "20250305-120000-before-update" / "more" / "code.tar", 7);
    fs::create_symlink(file(home.path() / "large", 1 << 20),
                       backups / "20250305-120000-before-update" / "more" / "large");

    const fs::path copy = keptCopy("20250306-120000");
    fs::create_symlink(home.path() / "large", copy / "volumes" / "large");
    file(kept / "20250307-120000" / "database.dump", 100); // a save cut short: no manifest yet
    // Complete with a manifest, so the leading dot is the only reason to leave it out.
    keptCopy(".20250308-120000");

    const fs::path saved = documents / "Vesk backup 2025-01-01 1200";
    file(saved / "20250301-120000-before-wipe.dump", 20);
    file(saved / "What this is.txt", 3);
    // A Documents folder is dated by its modification time, not by its name: 8 March puts it first
    // although the name says January. Writing a file into it would change that time, so this comes
    // after both files, whose 20 and 3 bytes make the expected 23.
    setModified(saved, utc(2025, 3, 8, 9, 0));
    // The name must continue with a space after "Vesk backup", so this folder and the two below
    // are ignored.
    file(documents / "Vesk backupX" / "a.dump", 1);
    file(documents / ".Vesk backup 2025-01-02 1200" / "a.dump", 1);
    file(documents / "Other" / "a.dump", 1);

    const DataBackup data(home.paths(), documents);
    const std::vector<DataBackup::Item> expected = {
        {saved, Kind::documents, utc(2025, 3, 8, 9, 0), 23},
        {copy, Kind::fullCopy, utc(2025, 3, 6, 12, 0), DataBackup::size(copy)},
        {backups / "20250305-120000-before-update", Kind::automatic, utc(2025, 3, 5, 12, 0), 12},
        {backups / "20250304-120000-before-wipe-by-hand.dump", Kind::byHand, utc(2025, 3, 4, 12, 0),
         40},
        {backups / "20250303-120000-vesk.dump", Kind::automatic, utc(2025, 3, 3, 12, 0), 30},
        {backups / "20250302-120000-before-wipe.dump", Kind::beforeRemoving, utc(2025, 3, 2, 12, 0),
         20},
        {backups / "20250301-120000-by-hand.dump", Kind::byHand, utc(2025, 3, 1, 12, 0), 10},
        {backups / "manual.dump", Kind::automatic, utc(2025, 2, 1, 8, 0), 5},
        {backups / "20250301X120000.dump", Kind::automatic, utc(2025, 1, 15, 8, 0), 6},
    };
    EXPECT_EQ(data.items(), expected);
    // The dump of 100 bytes, the volume of 50 and the manifest itself; the link to the large file
    // adds nothing.
    EXPECT_EQ(DataBackup::size(copy),
              150 + static_cast<std::int64_t>(fs::file_size(copy / "manifest.json")));
    EXPECT_EQ(data.last(), expected.front());
    EXPECT_EQ(data.items().front().id(), saved.string());

    EXPECT_EQ(listed(DataBackup(home.paths())),
              (std::vector<std::string>{
                  "20250306-120000", "20250305-120000-before-update",
                  "20250304-120000-before-wipe-by-hand.dump", "20250303-120000-vesk.dump",
                  "20250302-120000-before-wipe.dump", "20250301-120000-by-hand.dump", "manual.dump",
                  "20250301X120000.dump"}))
        << "without a Documents folder";
}

TEST_F(Backups, CopiesOfOneDateKeepTheGatheringOrder) {
    // All four copies carry the same moment, 1 March 2025 at 12:00 UTC. The expected order is the
    // backups folder by name, then kept copies, then Documents; "b" is written before "a" to show
    // that the order of writing does not count.
    file(backups / "20250301-120000-b.dump", 1);
    file(backups / "20250301-120000-a.dump", 1);
    keptCopy("20250301-120000");
    const fs::path saved = documents / "Vesk backup 2025-03-01 1200";
    file(saved / "x.dump", 1);
    setModified(saved, utc(2025, 3, 1, 12, 0));
    EXPECT_EQ(listed(DataBackup(home.paths(), documents)),
              (std::vector<std::string>{"20250301-120000-a.dump", "20250301-120000-b.dump",
                                        "20250301-120000", "Vesk backup 2025-03-01 1200"}));
}

TEST_F(Backups, NoBackupsAnywhere) {
    // Folders that do not exist are no error and give an empty list, just like the empty folders
    // made below.
    const DataBackup data(home.paths(), home.path() / "no Documents");
    EXPECT_TRUE(data.items().empty());
    EXPECT_FALSE(data.last());
    EXPECT_EQ(DataBackup::lastLine(data.last()), "No backup yet");
    fs::create_directories(backups);
    fs::create_directories(kept);
    EXPECT_TRUE(data.items().empty());
}

TEST_F(Backups, DeleteRemovesOnlyAListedCopyAndNeverFollowsALink) {
    const fs::path dump = file(backups / "20250301-120000-by-hand.dump", 10);
    const fs::path copy = keptCopy("20250306-120000");
    const fs::path halfSaved = kept / "20250307-120000";
    file(halfSaved / "database.dump", 100);
    const fs::path outside = file(home.path() / "mine" / "notes.txt", 10);
    const fs::path linked = documents / "Vesk backup 2025-01-01 1200";
    fs::create_directories(documents);
    // A link with a fitting name is listed like a folder, which makes it the third item counted
    // below. Deleting it must take away the link and leave the user's own folder alone.
    fs::create_symlink(outside.parent_path(), linked);
    const DataBackup data(home.paths(), documents);

    auto notFound = [&](const DataBackup::Item& item) {
        try {
            data.deleteItem(item);
            ADD_FAILURE() << item.url << " was deleted";
        } catch (const DataBackup::DeleteError& error) {
            EXPECT_EQ(error.code, std::make_error_code(std::errc::no_such_file_or_directory));
        }
    };
    // Four things that are not listed: a file outside, an unfinished copy, a name that does not
    // exist and the root of the kept copies itself. A kind and size that look right do not help
    // them.
    notFound({outside, Kind::byHand, 0, 10});
    notFound({halfSaved, Kind::fullCopy, 0, 100});
    notFound({backups / "other.dump", Kind::automatic, 0, 0});
    notFound({kept, Kind::fullCopy, 0, 0});
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(halfSaved / "database.dump"));
    EXPECT_EQ(data.items().size(), 3u);

    // The listed item is found by its standard location, whatever else the given item says.
    data.deleteItem(
        {backups / ".." / "backups" / "20250301-120000-by-hand.dump", Kind::fullCopy, 0, 0});
    EXPECT_FALSE(fs::exists(dump));
    // The link was made just now and so comes first by date; the copy from 6 March 2025 is
    // therefore at index 1.
    data.deleteItem(data.items().at(1));
    EXPECT_FALSE(fs::exists(copy));
    data.deleteItem({linked, Kind::documents, 0, 0});
    // symlink_status looks at the link itself, where exists would look at what it points to.
    EXPECT_EQ(fs::symlink_status(linked).type(), fs::file_type::not_found);
    EXPECT_EQ(test::readText(outside), std::string(10, 'x')) << "the link's target stays";
    EXPECT_TRUE(data.items().empty());
    // A second deletion of the same item is refused, because it is no longer in the list.
    notFound({dump, Kind::byHand, 0, 10});
}

TEST(BackupWords, DateOfAStampedName) {
    struct Case {
        std::string name;
        std::optional<double> date;
    };
    // Text after the stamp is ignored, but the stamp itself is strict: eight digits, a hyphen, six
    // digits and a real calendar date. 29 February passes in 2024 and fails in 2025, and 24 hours,
    // 60 minutes or 60 seconds fail. The start of 1970 gives 0, which is a valid date and not the
    // same as none. A sign among the digits, as in "1200+0", fails although some number parsers
    // accept one.
    const std::vector<Case> cases = {
        {"20250305-140700", utc(2025, 3, 5, 14, 7)},
        {"20250305-140759-by-hand.dump", utc(2025, 3, 5, 14, 7, 59)},
        {"20240229-000000", utc(2024, 2, 29, 0, 0)},
        {"19700101-000000", 0},
        {"20250229-000000", std::nullopt},
        {"20250230-120000", std::nullopt},
        {"20251301-120000", std::nullopt},
        {"20250001-120000", std::nullopt},
        {"20250100-120000", std::nullopt},
        {"20250101-240000", std::nullopt},
        {"20250101-126000", std::nullopt},
        {"20250101-120060", std::nullopt},
        {"20250101-12000", std::nullopt},
        {"20250101X120000", std::nullopt},
        {"2025010-1120000", std::nullopt},
        {"2025O101-120000", std::nullopt},
        {"20250101-1200+0", std::nullopt},
        {"manual.dump", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataBackup::date(c.name), c.date) << c.name;
    }
}

TEST(BackupWords, ModifiedAndSizeOfWhatIsNotThere) {
    test::TempHome home;
    // Something missing gives 0 for both date and size instead of an exception.
    EXPECT_EQ(DataBackup::modified(home.path() / "nothing"), 0);
    EXPECT_EQ(DataBackup::size(home.path() / "nothing"), 0);
    const fs::path dump = home.write("a.dump", "12345");
    EXPECT_EQ(DataBackup::size(dump), 5);
    setModified(dump, 1741183620.0);
    EXPECT_EQ(DataBackup::modified(dump), 1741183620.0);
}

TEST(BackupWords, StampWordsAreBritishInThisComputersTimeZone) {
    test::TempHome home;
    home.write(home.paths().backups() / "20250905-140700-by-hand.dump", "x");
    const fs::path saved = home.path() / "Documents" / "Vesk backup 2025-03-05 0607";
    home.write(saved / "a.dump", "x");
    // Deliberately differs from the 0607 in the folder's name, so the words can only come from
    // this time. Its 59 seconds are dropped in the words, not rounded up.
    setModified(saved, utc(2025, 3, 5, 14, 7, 59));
    const DataBackup data(home.paths(), home.path() / "Documents");
    struct Zone {
        const char* zone;
        std::string march;
        std::string september;
    };
    // From 14:07 UTC, London is level in March and an hour ahead in September, giving 15:07. Los
    // Angeles is eight hours behind in March and seven in September, giving 06:07 and 07:07.
    // September is shortened to four letters.
    const std::vector<Zone> zones = {
        {"Europe/London", "5 Mar 2025, 14:07", "5 Sept 2025, 15:07"},
        {"America/Los_Angeles", "5 Mar 2025, 06:07", "5 Sept 2025, 07:07"},
    };
    for (const auto& z : zones) {
        // Needs a name: an unnamed object would restore the old zone at the end of this line.
        const TimeZone zone(z.zone);
        // A UTC stamp and a modification time are the same moment wherever the computer is; only
        // their words follow its zone.
        const auto items = data.items();
        ASSERT_EQ(items.size(), 2u) << z.zone;
        EXPECT_EQ(items[0].date, utc(2025, 9, 5, 14, 7)) << z.zone;
        EXPECT_EQ(items[1].date, utc(2025, 3, 5, 14, 7, 59)) << z.zone;
        EXPECT_EQ(DataBackup::stampWords(items[0].date), z.september) << z.zone;
        EXPECT_EQ(DataBackup::stampWords(items[1].date), z.march) << z.zone;
        EXPECT_EQ(DataBackup::lastLine(data.last()), "Last backup: " + z.september) << z.zone;
    }
    const TimeZone zone("UTC");
    // One second before midnight stays on 31 December, the day has no leading zero, and the year
    // is filled up to four digits, so 987 becomes 0987.
    const std::vector<std::pair<double, std::string>> more = {
        {utc(2025, 12, 31, 23, 59, 59), "31 Dec 2025, 23:59"},
        {utc(2025, 1, 1, 0, 0), "1 Jan 2025, 00:00"},
        {utc(987, 6, 1, 9, 5), "1 Jun 0987, 09:05"},
        {0, "1 Jan 1970, 00:00"},
    };
    for (const auto& [date, words] : more) {
        EXPECT_EQ(DataBackup::stampWords(date), words);
    }
}

TEST(BackupWords, SizeWordsInDecimalUnits) {
    // Units step by 1000. KB has no decimals, MB up to one and GB up to two, without trailing
    // zeros. Exact halves go to the even digit: 1500 and 2500 bytes both give 2 KB. Rounding can
    // reach the next unit: 999,500 bytes would be 1000 KB and becomes 1 MB. The smallest 64-bit
    // value is included because its positive counterpart does not fit the type.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {2500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'000'000, "1 MB"},
        {1'050'000, "1 MB"},
        {1'150'000, "1.2 MB"},
        {1'234'567, "1.2 MB"},
        {12'345'678, "12.3 MB"},
        {999'950'000, "1 GB"},
        {1'200'000'000, "1.2 GB"},
        {1'234'567'890, "1.23 GB"},
        {12'345'678'901, "12.35 GB"},
        {1'000'000'000'000, "1 TB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {-1500, "-2 KB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& [bytes, words] : cases) {
        EXPECT_EQ(DataBackup::sizeWords(bytes), words) << bytes;
    }
}

TEST(BackupWords, KindsByRawValue) {
    std::vector<std::string> raw;
    for (Kind kind : Kind::allCases()) {
        raw.emplace_back(kind.rawValue());
        EXPECT_EQ(Kind::fromRawValue(kind.rawValue()), kind);
    }
    // The raw values are spelled out in order, because the loop above would still pass if one were
    // renamed.
    EXPECT_EQ(raw, (std::vector<std::string>{"automatic", "byHand", "beforeRemoving", "fullCopy",
                                             "documents"}));
    EXPECT_EQ(Kind(Kind::fullCopy).words(), "Full copy, kept when Vesk was removed");
    // Matching is exact: a different capital letter or an empty text gives no kind.
    EXPECT_FALSE(Kind::fromRawValue("ByHand"));
    EXPECT_FALSE(Kind::fromRawValue(""));
}

} // namespace
} // namespace vesk
