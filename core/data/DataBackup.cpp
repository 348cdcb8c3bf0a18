/*
 * Gathers copies from the stack updater's backup folder, the kept-data folder and, when one is
 * given, the Documents folder, and describes those that qualify as Items with a kind, a date and a
 * size. The kind follows from the folder and the entry's name. items() is the base of the rest:
 * last() takes its first element, and deleteItem() accepts only a path it lists. The object holds
 * just its two locations, so no call has to come before another. The remaining functions put dates
 * and byte counts into words.
 */
#include "core/data/DataBackup.h"

#include "core/data/KeptData.h"
#include "core/data/Removal.h"
#include "core/foundation/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <sys/stat.h>

namespace vesk {
namespace fs = std::filesystem;

namespace {

constexpr const char* byHandMark = "by-hand";
constexpr const char* beforeWipeMark = "before-wipe";
constexpr const char* documentsPrefix = "Vesk backup ";
constexpr std::size_t stampLength = 15;

// The entry names of a folder that are not hidden, in name order (so that copies of one date
// always come in the same order); none when the folder cannot be listed.
std::vector<std::string> visibleNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!Text::startsWith(name, ".")) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of every regular file beneath the folder; links are never followed, and a folder that
// cannot be read adds nothing.
std::int64_t folderBytes(const fs::path& folder) {
    std::int64_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // lstat describes a link itself, which is neither a regular file nor a folder here, so a
        // link back to a parent cannot make the recursion endless.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) {
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            total += static_cast<std::int64_t>(info.st_size);
        } else if (S_ISDIR(info.st_mode)) {
            total += folderBytes(it->path());
        }
    }
    return total;
}

bool isDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects text that isDigits() has accepted and does not check for overflow; date() passes at most
// four digits.
int number(std::string_view digits) {
    int value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, since it indexes the table; date() tests the month before it calls this.
int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysSince1970(int year, int month, int day) {
    // Years are counted from March, so a leap day falls at the end of its year, and January and
    // February belong to the year before. For 1970-01-01, y is 1969, era 4, yearOfEra 369 and
    // dayOfYear 306, so dayOfEra is 135080; 4 * 146097 + 135080 - 719468 gives 0.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
}

// British English abbreviated month names.
constexpr std::array<const char*, 12> monthNames{"Jan", "Feb", "Mar",  "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};

// `value` divided by `divisor`, rounded to the nearest whole number, halves to the even one.
unsigned __int128 roundedQuotient(unsigned __int128 value, unsigned __int128 divisor) {
    const unsigned __int128 quotient = value / divisor;
    // Doubling the rest compares it with half the divisor without fractions: 2500 / 1000 leaves
    // 500, twice that equals 1000 and 2 is even, so it stays 2, while 1500 / 1000 becomes 2.
    const unsigned __int128 twiceRest = (value % divisor) * 2;
    if (twiceRest > divisor || (twiceRest == divisor && quotient % 2 == 1)) {
        return quotient + 1;
    }
    return quotient;
}

std::string decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::string unsignedSizeWords(std::uint64_t bytes) {
    if (bytes == 0) {
        return "Zero KB";
    }
    if (bytes < 1000) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> units{
        {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    unsigned __int128 unitBytes = 1000;
    std::size_t unit = 0;
    while (unit + 1 < units.size() && bytes >= unitBytes * 1000) {
        unitBytes *= 1000;
        ++unit;
    }
    // Runs a second time only when rounding reaches 1000 of a unit. 999,999 bytes first gives 1000
    // KB, so the unit becomes MB, where 9,999,990 / 1,000,000 rounds to 10 tenths, written "1 MB".
    for (;;) {
        unsigned __int128 scale = 1;
        for (int i = 0; i < units[unit].decimals; ++i) {
            scale *= 10;
        }
        // bytes * scale is worked out in 128 bits, because a count near the 64-bit limit times 100
        // would overflow.
        const unsigned __int128 scaled = roundedQuotient(bytes * scale, unitBytes);
        if (scaled >= 1000 * scale && unit + 1 < units.size()) {
            unitBytes *= 1000;
            ++unit;
            continue;
        }
        std::string text = decimal(scaled / scale);
        if (units[unit].decimals > 0) {
            std::string fraction = decimal(scaled % scale);
            // Puts back leading zeros that decimal() drops: 1,050,000,000 bytes scales to 105,
            // whose fraction 5 becomes 05 and gives "1.05 GB". Trailing zeros go afterwards, so
            // 150 gives "1.5 GB".
            fraction.insert(0, static_cast<std::size_t>(units[unit].decimals) - fraction.size(),
                            '0');
            while (!fraction.empty() && fraction.back() == '0') {
                fraction.pop_back();
            }
            if (!fraction.empty()) {
                text += "." + fraction;
            }
        }
        return text + " " + units[unit].name;
    }
}

} // namespace

std::string_view DataBackup::Kind::rawValue() const {
    switch (value_) {
    case automatic:
        return "automatic";
    case byHand:
        return "byHand";
    case beforeRemoving:
        return "beforeRemoving";
    case fullCopy:
        return "fullCopy";
    case documents:
        return "documents";
    }
    return "";
}

std::string_view DataBackup::Kind::words() const {
    switch (value_) {
    case automatic:
        return "Before an update";
    case byHand:
        return "Backed up by hand";
    case beforeRemoving:
        return "Before removing Vesk";
    case fullCopy:
        return "Full copy, kept when Vesk was removed";
    case documents:
        return "Saved to Documents";
    }
    return "";
}

std::optional<DataBackup::Kind> DataBackup::Kind::fromRawValue(std::string_view raw) {
    for (Kind kind : allCases()) {
        if (kind.rawValue() == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

// fromRawValue() searches this list, so a new case has to be added here as well as in both
// switches, or its raw value will not be read back.
const std::vector<DataBackup::Kind>& DataBackup::Kind::allCases() {
    static const std::vector<Kind> all{automatic, byHand, beforeRemoving, fullCopy, documents};
    return all;
}

std::vector<DataBackup::Item> DataBackup::items() const {
    std::vector<Item> found;
    // The stamp in the name wins over the modification time, because touching or copying a file
    // can change the latter.
    auto dated = [](const std::string& name, const path& entry) {
        return date(name).value_or(modified(entry));
    };

    const path backups = paths.backups();
    for (const auto& name : visibleNames(backups)) {
        const path entry = backups / name;
        // by-hand is tested first, so a name that holds both marks counts as byHand; a name with
        // neither counts as automatic.
        const Kind kind = name.find(byHandMark) != std::string::npos       ? Kind::byHand
                          : name.find(beforeWipeMark) != std::string::npos ? Kind::beforeRemoving
                                                                           : Kind::automatic;
        found.push_back({entry, kind, dated(name, entry), size(entry)});
    }

    const path kept = KeptData(paths).root();
    for (const auto& name : visibleNames(kept)) {
        const path folder = kept / name;
        // A folder without a readable manifest is a save that was cut short, not a copy.
        if (!KeptData::readManifest(folder)) {
            continue;
        }
        found.push_back({folder, Kind::fullCopy, dated(name, folder), size(folder)});
    }

    if (documents) {
        for (const auto& name : visibleNames(*documents)) {
            if (!Text::startsWith(name, documentsPrefix)) {
                continue;
            }
            const path folder = *documents / name;
            found.push_back({folder, Kind::documents, modified(folder), size(folder)});
        }
    }

    // Stable, because equal dates must keep the order of gathering; an entry whose time could not
    // be read has date 0 and sinks towards the end.
    std::stable_sort(found.begin(), found.end(),
                     [](const Item& a, const Item& b) { return a.date > b.date; });
    return found;
}

std::optional<DataBackup::Item> DataBackup::last() const {
    auto all = items();
    if (all.empty()) {
        return std::nullopt;
    }
    return std::move(all.front());
}

// The item serves only as a key: its path is compared, in standardised form, with a fresh listing,
// and its kind, date and size are ignored. An item that has gone since the caller listed it
// therefore ends in no_such_file_or_directory.
void DataBackup::deleteItem(const Item& item) const {
    const path wanted = Removal::standardised(item.url);
    for (const auto& listed : items()) {
        if (Removal::standardised(listed.url) != wanted) {
            continue;
        }
        if (const std::error_code failed = Removal::removeAll(wanted)) {
            throw DeleteError("Could not delete " + wanted.string() + ": " + failed.message(),
                              failed);
        }
        return;
    }
    throw DeleteError("There is no such backup: " + wanted.string(),
                      std::make_error_code(std::errc::no_such_file_or_directory));
}

std::optional<double> DataBackup::date(std::string_view name) {
    if (name.size() < stampLength) {
        return std::nullopt;
    }
    const std::string_view stamp = name.substr(0, stampLength);
    // What follows the stamp is ignored, so 20250305-140700-by-hand is read as 2025-03-05 14:07:00
    // UTC, giving 20152 * 86400 + 50820 = 1741183620.
    if (stamp[8] != '-' || !isDigits(stamp.substr(0, 8)) || !isDigits(stamp.substr(9))) {
        return std::nullopt;
    }
    const int year = number(stamp.substr(0, 4));
    const int month = number(stamp.substr(4, 2));
    const int day = number(stamp.substr(6, 2));
    const int hour = number(stamp.substr(9, 2));
    const int minute = number(stamp.substr(11, 2));
    const int second = number(stamp.substr(13, 2));
    // Digits alone are not enough: 20250230-120000 names no real day and gives none, and items()
    // then falls back to the modification time. A leap second, 60, is refused as well.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return static_cast<double>(daysSince1970(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                               second);
}

double DataBackup::modified(const path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<double>(info.st_mtim.tv_sec) +
           static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

std::int64_t DataBackup::size(const path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
        return 0;
    }
    if (S_ISDIR(info.st_mode)) {
        return folderBytes(entry);
    }
    return static_cast<std::int64_t>(info.st_size);
}

std::string DataBackup::lastLine(const std::optional<Item>& item) {
    if (!item) {
        return none;
    }
    return "Last backup: " + stampWords(item->date);
}

std::string DataBackup::stampWords(double date) {
    // The zone is read again each time, so a change of this computer's zone shows at once.
    ::tzset();
    const double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max()) * 1000;
    // Converting a NaN, an infinity or an out-of-range double to an integer is undefined, so
    // non-finite dates become 0 and others are held within about 68,000 years of 1970. floor keeps
    // -0.5 in the second before 1970, where the cast alone would give 0.
    const double seconds = std::isfinite(date) ? std::clamp(std::floor(date), -limit, limit) : 0;
    const auto time = static_cast<std::time_t>(seconds);
    struct tm local {};
    if (::localtime_r(&time, &local) == nullptr) {
        return "";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d %s %04d, %02d:%02d", local.tm_mday,
                  monthNames[static_cast<std::size_t>(local.tm_mon)], local.tm_year + 1900,
                  local.tm_hour, local.tm_min);
    return text;
}

// -1 converts to 2^64 - 1, and 0 minus that wraps round to 1, which gives "-1 byte"; unsigned
// wrap-around is well defined.
std::string DataBackup::sizeWords(std::int64_t bytes) {
    if (bytes < 0) {
        // The magnitude of the most negative count fits an unsigned 64-bit number.
        return "-" + unsignedSizeWords(0 - static_cast<std::uint64_t>(bytes));
    }
    return unsignedSizeWords(static_cast<std::uint64_t>(bytes));
}

const std::vector<std::string>& DataBackup::whereElse() {
    // Adjacent literals join into one text and only the commas separate entries, so this list has
    // three; a lost comma would merge two of them without an error.
    static const std::vector<std::string> texts{
        "Vesk's own weekly off-site copy, encrypted, to a storage bucket such as Cloudflare R2 "
        "(set "
        "it up in Vesk, Settings).",
        "An external drive, with Time Machine.",
        "iCloud Drive: move a copy there from Finder.",
    };
    return texts;
}

} // namespace vesk
