/*
 * Each test starts the app's executable as a child process with a switch and a target folder, then
 * judges the run by its exit status, its standard output and the pictures or JSON left in that
 * folder. SetUp has to come first: it plants the recording scripts, saves a desired state and
 * keeps that file's bytes. The run helper points the child at the same home, so that
 * expectOnlyReads can afterwards compare the call log, the state file and the saved settings with
 * what SetUp left.
 */
#include "core/foundation/Files.h"
#include "core/setup/PublicName.h"
#include "core/supervision/DesiredState.h"
#include "tests/support/TempHome.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// The built app run in its two tool modes, on a temporary home with stand-in colima and docker
// programs that record every call.
namespace vesk {
namespace {

namespace fs = std::filesystem;

#ifdef VESK_APP_PROGRAM
constexpr const char* program = VESK_APP_PROGRAM;
#else
// A build without the app still compiles these tests; the null makes SetUp skip them.
constexpr const char* program = nullptr;
#endif

struct Outcome {
    int status = -1;
    std::string out;
};

class ToolModesSlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also keeps the test body from running, so run never starts a null program.
        if (program == nullptr) {
            GTEST_SKIP() << "the app's executable is not part of this build yet";
        }
        // One script serves both tools, because it logs the name it was called by: "docker ps -a"
        // becomes the line "docker ps -a". It exits with 1, so the app meets nothing but failing
        // tools.
        const std::string recorder = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" +
                                     (home.path() / "calls.log").string() + "'\nexit 1\n";
        for (const char* tool : {"colima", "docker"}) {
            fs::path file = home.paths().tool(tool);
            fs::create_directories(file.parent_path());
            home.write(fs::relative(file, home.path()), recorder, 0755);
        }
        DesiredState desired;
        desired.setupDone = true;
        desired.want = DesiredState::Want::stopped;
        desired.save(home.paths());
        // Read after the save, so the later comparison is with the exact bytes the app found.
        stateBefore = Files::read(home.paths().stateFile());
    }

    Outcome run(const QStringList& arguments, const QString& seconds = {}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
        // Set as well as HOME, since an inherited value would win over HOME and send the settings
        // to the real user's folder instead of the one expectOnlyReads looks in.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           QString::fromStdString((home.path() / ".config").string()));
        // With no display and no platform named, the mode has to draw without help from the
        // desktop session the tests run in.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!seconds.isEmpty()) {
            environment.insert(QStringLiteral("VESK_MEASURE_SECONDS"), seconds);
        }
        process.setProcessEnvironment(environment);
        process.start(QString::fromUtf8(program), arguments);
        process.waitForFinished(300000);
        // A crash gives -1, so whatever exit code it left cannot pass for success.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString()};
    }

    // Only reads reached the stand-in tools.
    void expectOnlyReads() {
        // No log file means that no tool was called, which reads as empty and passes.
        const std::string calls = Files::read(home.path() / "calls.log").value_or("");
        for (const char* change : {" start", " stop", " up", " restart", " pull", " delete",
                                   " rm", " down"}) {
            EXPECT_EQ(calls.find(std::string(change) + " "), std::string::npos) << calls;
        }
        // Both sides are optional, so a state file that was removed fails here just as a changed
        // one does.
        EXPECT_EQ(Files::read(home.paths().stateFile()), stateBefore);
        const std::string defaults =
            Files::read(home.path() / ".config" / "Vesk" / "Vesk for Mac.conf").value_or("");
        EXPECT_EQ(defaults.find("debugDetails"), std::string::npos) << defaults;
        EXPECT_EQ(defaults.find("settingsTab"), std::string::npos) << defaults;
    }

    test::TempHome home;
    std::optional<std::string> stateBefore;
};

TEST_F(ToolModesSlowTest, RenderScreensDrawsSixtyPicturesAndChangesNothing) {
    // None of these three nested folders exists yet, so the mode must create the whole path.
    const fs::path folder = home.path() / "shots" / "new" / "here";
    const Outcome done = run({QStringLiteral("--render-screens"), QString::fromStdString(folder.string())});
    EXPECT_EQ(done.status, 0);
    EXPECT_NE(done.out.find("rendered 60 screens to " + folder.string()), std::string::npos)
        << done.out;
    const QDir pictures(QString::fromStdString(folder.string()));
    EXPECT_EQ(pictures.entryList({QStringLiteral("*.png")}, QDir::Files).size(), 60);
    for (const QString& name : pictures.entryList({QStringLiteral("*-light.png")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const QImage light(pictures.filePath(name));
        // Pairs "x-light.png" with "x-dark.png". A missing dark picture loads as a null image,
        // whose size then differs from the light one's.
        const QImage dark(pictures.filePath(QString(name).replace("-light", "-dark")));
        EXPECT_EQ(light.width(), name.startsWith("menu-") ? 320 : 720);
        EXPECT_EQ(dark.size(), light.size());
        EXPECT_NE(light, dark);
        const QColor corner = light.pixelColor(0, light.height() - 1);
        // The bottom left pixel shows the theme's background. QColor makes the plain number opaque
        // and rgb() includes alpha, so a transparent corner fails too.
        EXPECT_EQ(corner.rgb(), QColor(0xF6F7FB).rgb());
        EXPECT_EQ(dark.pixelColor(0, dark.height() - 1).rgb(), QColor(0x141B36).rgb());
    }
    // Reading the QR codes back needs an outside program; where it isn't installed only this part
    // is left out.
    if (!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
        for (const char* shot : {"address", "address-taken", "address-free"}) {
            QProcess zbar;
            zbar.start(QStringLiteral("zbarimg"),
                       {QStringLiteral("--raw"), QStringLiteral("-q"),
                        pictures.filePath(QString::fromUtf8(shot) + "-light.png")});
            zbar.waitForFinished(60000);
            // Raw output is the decoded text and a newline, hence the trim. A code that cannot be
            // read gives an empty text and fails.
            EXPECT_EQ(zbar.readAllStandardOutput().trimmed().toStdString(),
                      "https://amber-heron." + std::string(ChosenName::domain))
                << shot;
        }
    }
    expectOnlyReads();
}

TEST_F(ToolModesSlowTest, MeasureCpuWritesSevenPhasesAndSixPictures) {
    const fs::path folder = home.path() / "cpu";
    const Outcome done = run({QStringLiteral("--measure-cpu"), QString::fromStdString(folder.string())},
                         QStringLiteral("0.2"));
    EXPECT_EQ(done.status, 0);
    const nlohmann::json file =
        nlohmann::json::parse(Files::read(folder / "cpu.json").value_or("{}"));
    ASSERT_EQ(file["phases"].size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        // This tests that the key is present, not its value: phases 0 and 6 must lack it, and 1 to
        // 5 must have it.
        EXPECT_EQ(file["phases"][i].contains("windowVisible"), i >= 1 && i <= 5) << i;
    }
    // Phase 4 has the key, but with the window hidden.
    EXPECT_EQ(file["phases"][4]["windowVisible"], false);
    EXPECT_EQ(QDir(QString::fromStdString(folder.string()))
                  .entryList({QStringLiteral("*.png")}, QDir::Files)
                  .size(),
              6);
    EXPECT_NE(done.out.find("measure idle again, every window closed: "), std::string::npos)
        << done.out;
    expectOnlyReads();
}

} // namespace
} // namespace vesk
