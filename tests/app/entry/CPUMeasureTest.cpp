/*
 * Checks the processor measurement from its small helpers up to one full run of its script. The
 * first tests pass fixed values to the functions that parse the span, describe a log, compute a
 * percentage and format or write the phases, so a wrong number there shows without any timing. The
 * last test drives the whole script in a ViewWorld and then reads back the folder, the printed
 * lines, the user defaults and the state file. It uses an environment variable and stdout capture,
 * both of which belong to the process, and ends both before it starts asserting.
 */
#include "app/entry/CPUMeasure.h"

#include "app/model/AppModel.h"
#include "app/views/LogConsole.h"
#include "core/foundation/Files.h"
#include "core/releases/StackRelease.h"
#include "tests/app/entry/ToolModeDriving.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QDir>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using CPUMeasure::Phase;

// The text must be a number from end to end: a space on either side or a unit makes "5" fall back
// to 60. Zero counts as a span, a negative one does not. 86400 is still taken while 1e9 gives 60,
// so the upper limit lies between them.
TEST(CPUMeasureTest, TheSpanIsTheWholeValueAsANumberElseSixty) {
    const struct {
        const char* value;
        double seconds;
    } cases[] = {
        {nullptr, 60}, {"5", 5},     {"2.5", 2.5}, {"0", 0},     {"abc", 60},  {"", 60},
        {" 5", 60},    {"5 ", 60},   {"5s", 60},   {"-1", 60},   {"inf", 60},  {"nan", 60},
        {"1e9", 60},   {"86400", 86400},
    };
    for (const auto& c : cases) {
        // The first case is a null pointer, which cannot be printed as text, so the trace gets a
        // word in its place.
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_EQ(CPUMeasure::secondsFrom(c.value), c.seconds);
    }
}

TEST(CPUMeasureTest, TheLogStateCountsNonEmptyLinesAndCutsTheNewestTo90Characters) {
    const std::string longLine(120, 'x');
    // The text holds six line breaks but three lines with content, so the count is 3. The newest
    // is the last line with content, here cut from 120 to 90 characters.
    EXPECT_EQ(CPUMeasure::logState("one\n\n\ntwo\n\n" + longLine + "\n"),
              "3 lines, newest: " + std::string(90, 'x'));
    EXPECT_EQ(CPUMeasure::logState(""), "0 lines, newest: none");
    EXPECT_EQ(CPUMeasure::logState("\n\n"), "0 lines, newest: none");
    // Characters as a person sees them, not bytes: 95 accented letters keep 90.
    std::string accented;
    // Each letter is two bytes in UTF-8, so the text is 190 bytes long. A cut at 90 bytes would
    // leave 45 letters, not 90.
    for (int i = 0; i < 95; ++i) {
        accented += "\xC3\xA9";
    }
    std::string kept;
    for (int i = 0; i < 90; ++i) {
        kept += "\xC3\xA9";
    }
    EXPECT_EQ(CPUMeasure::logState(accented), "1 lines, newest: " + kept);
}

TEST(CPUMeasureTest, TheLogStateOfAWindowIsItsFirstTextViewDepthFirst) {
    // The cast picks the overload that takes a widget. No window gives no value at all, which
    // differs from an empty log with its "0 lines".
    EXPECT_EQ(CPUMeasure::logState(static_cast<const QWidget*>(nullptr)), std::nullopt);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The branch is made before the second text view, so it comes first among the window's
    // children. A search level by level would find "later", a direct child; going down the branch
    // first finds "a\nb".
    auto* branch = new QWidget(&window);
    auto* deep = new QPlainTextEdit(QStringLiteral("a\nb"), branch);
    (void)deep;
    layout->addWidget(branch);
    layout->addWidget(new QPlainTextEdit(QStringLiteral("later"), &window));
    EXPECT_EQ(CPUMeasure::logState(&window), "2 lines, newest: b");

    QWidget bare;
    EXPECT_EQ(CPUMeasure::logState(&bare), std::nullopt);
}

// The first argument is processor time and the second the span: 0.5 s in 10 s is 5%. The result
// goes into a JSON file, which has no way to write infinity or NaN, so such input gives 0.
TEST(CPUMeasureTest, PercentIsZeroForASpanOfNoLengthAndNeverNotFinite) {
    EXPECT_DOUBLE_EQ(CPUMeasure::percent(0.5, 10), 5);
    EXPECT_EQ(CPUMeasure::percent(0.5, 0), 0);
    EXPECT_EQ(CPUMeasure::percent(0.5, -1), 0);
    EXPECT_EQ(CPUMeasure::percent(std::numeric_limits<double>::infinity(), 1), 0);
    EXPECT_EQ(CPUMeasure::percent(1, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(CPUMeasureTest, TheFileHasSortedKeysAndLeavesAbsentValuesOut) {
    test::TempHome home;
    // The first phase leaves the three optional values empty and the second sets them all. Its
    // false must still be written, since a missing windowVisible means something else than a
    // hidden window.
    const std::vector<Phase> phases{
        {"idle, no window open", 0, 0.25, CPUMeasure::percent(0.25, 0), std::nullopt,
         std::nullopt, std::nullopt},
        {"the same window hidden, Follow still on", 2, 0.5, 25, false,
         "0 lines, newest: none", "1 lines, newest: up"},
    };
    ASSERT_TRUE(CPUMeasure::writeFile(home.path(), phases));
    const std::string golden = std::string(R"({
  "app": ")") + AppInfo::version + R"(",
  "phases": [
    {
      "cpuSeconds": 0.25,
      "name": "idle, no window open",
      "percent": 0.0,
      "seconds": 0.0
    },
    {
      "cpuSeconds": 0.5,
      "logAtEnd": "1 lines, newest: up",
      "logAtStart": "0 lines, newest: none",
      "name": "the same window hidden, Follow still on",
      "percent": 25.0,
      "seconds": 2.0,
      "windowVisible": false
    }
  ]
})";
    const std::optional<std::string> written = Files::read(home.path() / "cpu.json");
    ASSERT_TRUE(written);
    // Comparing parsed JSON ignores spacing and key order. The two checks after it therefore look
    // at the raw text: the part before "phases", then the start of the first phase with its
    // indentation.
    EXPECT_EQ(nlohmann::json::parse(*written), nlohmann::json::parse(golden));
    EXPECT_EQ(written->substr(0, written->find("\"phases\"")),
              golden.substr(0, golden.find("\"phases\"")));
    EXPECT_NE(written->find(R"("cpuSeconds": 0.25,
      "name": "idle, no window open",)"),
              std::string::npos);
    // The folder does not exist, and the failure comes back as false.
    EXPECT_FALSE(CPUMeasure::writeFile(home.path() / "missing" / "folder", phases));
}

TEST(CPUMeasureTest, PhaseLinesFollowTheFixedFormat) {
    // Rounding differs by value: 60.2 s becomes 60, 0.031 s becomes 0.03 and 0.0515% becomes 0.1.
    // With no visibility set, the line ends after the span.
    EXPECT_EQ(CPUMeasure::phaseLine({"idle, no window open", 60.2, 0.031, 0.0515}),
              "measure idle, no window open: 0.1% of one processor (0.03 s in 60 s)");
    Phase shown{"Logs window, All containers, Follow on", 5, 1.5, 30, true};
    EXPECT_EQ(CPUMeasure::phaseLine(shown),
              "measure Logs window, All containers, Follow on: 30.0% of one processor (1.50 s in "
              "5 s), window visible");
    shown.windowVisible = false;
    EXPECT_TRUE(CPUMeasure::phaseLine(shown).ends_with(", window hidden"));
}

// The whole script in this process, with every wait shortened.
TEST(CPUMeasureTest, TheScriptMeasuresSevenPhasesAndLeavesOnlyItsFolder) {
    test::ViewWorld world;
    DesiredState desired;
    desired.setupDone = false;
    // Saved before make(), so the context is built with an unfinished setup on disk. The script
    // later marks the setup done in the model, and the file must stay as it was.
    desired.save(world.models.paths());
    const std::optional<std::string> stateBefore = Files::read(world.models.paths().stateFile());
    AppContext& context = world.make();
    // The run must end with this key removed, so it needs a value beforehand.
    context.defaults.setValue(QStringLiteral("settingsTab"), QStringLiteral("backup"));
    ::setenv("VESK_MEASURE_SECONDS", "0.05", 1);
    // Kept in the build folder's screens/ for people to look at.
    const QString folder = Screens::folder() + QStringLiteral("/cpu-measure");
    // The list of pictures is compared exactly below, so one left by an earlier run would fail the
    // test.
    QDir(folder).removeRecursively();

    ::testing::internal::CaptureStdout();
    // A QCoro task starts running at the call, so the variable and the capture have to be in place
    // before it.
    QCoro::Task<> task = CPUMeasure::run(folder, context, {0.01, 0.01, 0.01});
    test::runToEnd(task);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ::unsetenv("VESK_MEASURE_SECONDS");

    const std::optional<std::string> text = Files::read(fs::path(folder.toStdString()) / "cpu.json");
    ASSERT_TRUE(text);
    const nlohmann::json file = nlohmann::json::parse(*text);
    EXPECT_EQ(file["app"], AppInfo::version);
    const nlohmann::json& phases = file["phases"];
    ASSERT_EQ(phases.size(), 7u);
    for (std::size_t i = 0; i < phases.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // The first and last phases are the idle ones without a window; the five between them have
        // one.
        const bool windowed = i >= 1 && i <= 5;
        EXPECT_EQ(phases[i].contains("windowVisible"), windowed);
        // Timers may fire a few per cent early.
        EXPECT_GE(phases[i]["seconds"].get<double>(), 0.04);
        EXPECT_GE(phases[i]["cpuSeconds"].get<double>(), 0.0);
    }
    // Index 4 is the phase with the window hidden, index 5 the one where it is shown again.
    EXPECT_EQ(phases[4]["windowVisible"], false);
    EXPECT_EQ(phases[5]["windowVisible"], true);
    // The logs windows hold a text view; the settings window's view is its own.
    EXPECT_TRUE(phases[2].contains("logAtStart") && phases[5].contains("logAtEnd"));
    EXPECT_EQ(phases[0]["name"], "idle, no window open");
    EXPECT_EQ(phases[6]["name"], "idle again, every window closed");

    const QStringList pictures =
        QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    EXPECT_EQ(pictures, (QStringList{"debug-follow-dark.png", "debug-follow-light.png",
                                     "debug-follow-shown-again-dark.png",
                                     "debug-follow-shown-again-light.png",
                                     "logs-follow-dark.png", "logs-follow-light.png"}));
    const QImage light(QDir(folder).filePath(QStringLiteral("logs-follow-light.png")));
    const QImage dark(QDir(folder).filePath(QStringLiteral("logs-follow-dark.png")));
    EXPECT_EQ(light.size(), QSize(900, 560));
    EXPECT_NE(light, dark);

    EXPECT_NE(printed.find("measure idle, no window open: "), std::string::npos);
    EXPECT_NE(printed.find("measure shown again after the hidden minute: "), std::string::npos);
    EXPECT_NE(printed.find("measure Logs, All containers, Follow off: the log at the start: "),
              std::string::npos);
    // The line break pins the suffix to the end of its printed line.
    EXPECT_NE(printed.find(", window hidden\n"), std::string::npos);

    EXPECT_FALSE(context.defaults.value(QStringLiteral("settingsTab")).isValid());
    EXPECT_FALSE(context.defaults.value(QStringLiteral("debugDetails")).isValid());
    EXPECT_EQ(Files::read(world.models.paths().stateFile()), stateBefore);
    EXPECT_TRUE(context.model.desired().setupDone) << "set up in memory only";
}

} // namespace
} // namespace vesk
