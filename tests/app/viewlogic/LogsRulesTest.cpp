/*
 * Checks the rules behind the logs view: which sources are offered, which may be restarted, how a
 * follow command is rewritten and how much text is kept. The text limits come in two forms, one
 * that returns the kept text and one that only works out a cut position from a size and a search
 * function. Positions and sizes count UTF-16 units, as QString does.
 */
#include "app/viewlogic/LogsRules.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(LogsRules, SourcesOfferOnlyPlainServiceNamesInTheSnapshotsOrder) {
    Snapshot snapshot;
    // The names mix good ones with a leading dash, a space and an empty name, which must end up in
    // leftOut. The second "web" is dropped as a duplicate and is not reported there.
    for (const char* name : {"web", "-x", "db_1", "worker.a", "web", "a b", ""}) {
        snapshot.services.emplace_back(name, "", "running", "", "Up", 0);
    }
    const LogsRules::Sources sources = LogsRules::sources(snapshot);
    const QList<LogSource> expected{{"all", "All containers"},
                                    {"web", "web"},
                                    {"db_1", "db_1"},
                                    {"worker.a", "worker.a"},
                                    {"hostd", "Start at boot and watchdog"},
                                    {"app", "Vesk for Mac"}};
    EXPECT_EQ(sources.list, expected);
    EXPECT_EQ(sources.leftOut, (QStringList{"-x", "a b", ""}));

    // With no services at all, the three fixed entries remain: all, hostd and app.
    EXPECT_EQ(LogsRules::sources(Snapshot{}).list.size(), 3);
}

TEST(LogsRules, OnlyAPlainContainerRestartsAndNeverWhileBusy) {
    const struct {
        const char* source;
        bool busy;
        bool enabled;
    } cases[] = {
        {"all", false, false}, {"hostd", false, false}, {"app", false, false}, {"web", false, true},
        {"web", true, false},  {"-x", false, false},    {"all", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogsRules::canRestart(QString::fromUtf8(c.source), c.busy), c.enabled)
            << c.source << " busy " << c.busy;
    }
}

// The number after --tail or -n becomes 0, so a restarted follow prints new lines only and does
// not repeat the old ones. The other arguments keep their place.
TEST(LogsRules, TheFollowCommandStartsAgainFromTheEnd) {
    using Args = std::vector<std::string>;
    const struct {
        Args before;
        Args after;
    } cases[] = {
        {{"compose", "logs", "--follow", "--tail", "400", "web"},
         {"compose", "logs", "--follow", "--tail", "0", "web"}},
        {{"-n", "400", "-F", "/home/a/app.log"}, {"-n", "0", "-F", "/home/a/app.log"}},
        // Only the first of each, and only when a value follows.
        {{"--tail", "5", "--tail", "7", "-n"}, {"--tail", "0", "--tail", "7", "-n"}},
        {{"logs", "--tail"}, {"logs", "--tail"}},
        {{"logs", "web"}, {"logs", "web"}},
    };
    for (const auto& c : cases) {
        const Command command = LogsRules::fromTheEnd(Command("/usr/bin/docker", c.before));
        EXPECT_EQ(command.arguments, c.after);
        EXPECT_EQ(command.executable, "/usr/bin/docker");
    }
}

TEST(LogsRules, ShowKeepsTheLastUnitsAndAppendCutsAfterALineFeed) {
    QString text(500000, QLatin1Char('a'));
    // The line feed sits exactly at 500000 - 300000 = 200000, the first unit that is kept, so the
    // two cutting rules give different results for the same text.
    text[200000] = QLatin1Char('\n');
    text[200001] = QLatin1Char('b');
    const QString kept = LogsRules::keptForShow(text);
    EXPECT_EQ(kept.size(), 300000);
    EXPECT_EQ(kept, text.right(300000));
    // No search for a line start: the line feed just past the cut stays.
    EXPECT_EQ(kept.at(0), QLatin1Char('\n'));
    EXPECT_EQ(LogsRules::keptForShow(QStringLiteral("short")), QStringLiteral("short"));

    // A cut on the second half of a surrogate pair moves past it.
    QString pair(400001, QLatin1Char('x'));
    // 400001 units cut to the last 300000 would start at 100001, the low half of the pair.
    // Starting at 100002 instead leaves 299999.
    pair[100000] = QChar(0xD83D);
    pair[100001] = QChar(0xDE00);
    EXPECT_EQ(LogsRules::keptForShow(pair).size(), 299999);

    auto find = [&text](qsizetype from) { return text.indexOf(QLatin1Char('\n'), from); };
    EXPECT_EQ(LogsRules::appendCut(text.size(), find), 200001);
    // At 400000 units nothing is cut yet, although the search would find a line feed.
    EXPECT_EQ(LogsRules::appendCut(400000, find), 0);
    auto none = [](qsizetype) -> qsizetype { return -1; };
    // Without a line feed the cut falls back to the plain position, 450000 - 300000 = 150000.
    EXPECT_EQ(LogsRules::appendCut(450000, none), 150000);
}

} // namespace
} // namespace vesk
