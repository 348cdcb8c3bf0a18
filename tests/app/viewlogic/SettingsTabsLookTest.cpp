#include "app/viewlogic/BackupLook.h"
#include "app/viewlogic/DebugLook.h"
#include "app/viewlogic/ManagementLook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk {
namespace {

TEST(DebugLook, MachineWords) {
    struct Case {
        Machine::Status status;
        const char* words;
    };
    auto running = [](std::optional<std::int64_t> cpus, std::optional<double> memory) {
        Machine::Status status;
        status.running = true;
        status.cpus = cpus;
        status.memoryGiB = memory;
        status.diskGiB = 60;
        return status;
    };
    Machine::Status stopped = running(4, 8);
    stopped.running = false;
    const Case cases[] = {
        {stopped, "stopped"},
        {running(4, 8), "running, 4 cores, 8 GB"},
        {running(std::nullopt, std::nullopt), "running"},
        {running(2, std::nullopt), "running, 2 cores"},
        {running(std::nullopt, 6), "running, 6 GB"},
        {running(4, 7.5), "running, 4 cores, 8 GB"},
        {running(4, 7.49), "running, 4 cores, 7 GB"},
        {running(4, 0.5), "running, 4 cores, 1 GB"},
        {running(4, std::numeric_limits<double>::quiet_NaN()), "running, 4 cores"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DebugLook::machine(c.status).toStdString(), c.words);
    }
}

TEST(DebugLook, SizeBootAndRemoteLoginWords) {
    EXPECT_EQ(DebugLook::size({4, 8, 60}), QStringLiteral("4 cores, 8 GB memory, 60 GB disk"));
    const std::pair<BootItem::State, const char*> boot[] = {
        {BootItem::State::on, "on"},
        {BootItem::State::off, "off"},
        {BootItem::State::switchedOff, "switched off in Login Items"},
        {BootItem::State::notLoaded, "not running"},
    };
    for (const auto& [state, words] : boot) {
        EXPECT_EQ(DebugLook::startAtBoot(state).toStdString(), words);
    }
    EXPECT_EQ(DebugLook::remoteLogin(true), QStringLiteral("on"));
    EXPECT_EQ(DebugLook::remoteLogin(false), QStringLiteral("off"));
    EXPECT_EQ(DebugLook::remoteLogin(std::nullopt), QStringLiteral("unknown"));
}

TEST(DebugLook, ServiceLines) {
    struct Case {
        const char* state;
        const char* health;
        std::int64_t exitCode;
        bool ok;
        const char* detail;
    };
    const Case cases[] = {
        {"running", "", 0, true, "running"},
        {"running", "healthy", 0, true, "healthy"},
        {"running", "unhealthy", 0, false, "unhealthy"},
        {"running", "starting", 0, true, "starting"},
        {"exited", "", 0, true, "done"},
        {"exited", "healthy", 0, true, "done"},
        {"exited", "", 1, false, "exited"},
        {"exited", "unhealthy", 1, false, "unhealthy"},
        {"restarting", "", 0, false, "restarting"},
    };
    for (const Case& c : cases) {
        const ServiceState state("core", "", c.state, c.health, "", c.exitCode);
        const DebugLook::ServiceLine line = DebugLook::service(state);
        SCOPED_TRACE(std::string(c.state) + " " + c.health + " " + std::to_string(c.exitCode));
        EXPECT_EQ(line.name, QStringLiteral("core"));
        EXPECT_EQ(line.ok, c.ok);
        EXPECT_EQ(line.detail.toStdString(), c.detail);
    }
}

TEST(DebugLook, PartsButtons) {
    StackRelease guarded;
    guarded.kind = StackRelease::releaseKind;
    guarded.version = 20250131091500;
    guarded.level = "2.1.3";
    StackRelease plain = guarded;
    plain.kind = StackRelease::stackKind;
    ASSERT_TRUE(guarded.isGuarded());
    ASSERT_FALSE(plain.isGuarded());
    const QString goBack = QStringLiteral("Go back to ") + QString::fromStdString(plain.name());

    struct Case {
        const char* name;
        bool coreRunning;
        bool busy;
        std::optional<StackRelease> release;
        std::optional<StackRelease> previous;
        DebugLook::PartsButtons buttons;
    };
    const Case cases[] = {
        {"nothing yet", false, false, std::nullopt, std::nullopt, {false, false, false, {}, false}},
        {"core running, idle", true, false, guarded, plain, {true, true, true, goBack, true}},
        {"busy", true, true, guarded, plain, {true, true, false, goBack, false}},
        {"core down", false, false, guarded, std::nullopt, {false, true, true, {}, false}},
        {"not guarded", true, false, plain, plain, {true, false, false, goBack, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DebugLook::partsButtons(c.coreRunning, c.busy, c.release, c.previous), c.buttons)
            << c.name;
    }
}

TEST(BackupLook, WheelButtonAndHelp) {
    const std::optional<std::string> idle;
    EXPECT_TRUE(BackupLook::spinning(std::string("Backing up Vesk")));
    for (const char* other : {"Restarting Vesk", "Backing up", "backing up Vesk", ""}) {
        EXPECT_FALSE(BackupLook::spinning(std::string(other))) << other;
    }
    EXPECT_FALSE(BackupLook::spinning(idle));

    EXPECT_TRUE(BackupLook::backUpEnabled(idle, true));
    EXPECT_FALSE(BackupLook::backUpEnabled(idle, false));
    EXPECT_FALSE(BackupLook::backUpEnabled(std::string("Restarting Vesk"), true));
    EXPECT_EQ(BackupLook::backUpHelp(false),
              QStringLiteral("Vesk is not running, so a backup cannot be made now."));
    EXPECT_TRUE(BackupLook::backUpHelp(true).isEmpty());

    EXPECT_EQ(BackupLook::lastLine({}), QStringLiteral("No backup yet"));
    DataBackup::Item newest{"/b/x.dump", DataBackup::Kind::byHand, 1741183620, 1'234'000};
    DataBackup::Item older = newest;
    older.date -= 86400;
    EXPECT_EQ(BackupLook::lastLine({newest, older}),
              QStringLiteral("Last backup: ") +
                  QString::fromStdString(DataBackup::stampWords(newest.date)));
    EXPECT_EQ(BackupLook::deleteMessage(newest),
              QStringLiteral("The backup from ") +
                  QString::fromStdString(DataBackup::stampWords(newest.date)) +
                  QStringLiteral(" (1.2 MB) is deleted from this Mac. This cannot be undone."));
}

TEST(ManagementLook, TextsAndTheOldestKeptCopy) {
    EXPECT_TRUE(ManagementLook::addressText(std::nullopt)
                    .endsWith(QStringLiteral("). Vesk's own address is Not connected.")));
    EXPECT_TRUE(ManagementLook::addressText(std::string("https://pat.quayside.example"))
                    .endsWith(QStringLiteral("Vesk's own address is https://pat.quayside.example.")));
    EXPECT_EQ(ManagementLook::supportText("help@vesk.example"),
              QStringLiteral("Sends a report of what Vesk for Mac saw, with no keys, passwords or "
                             "codes in it, to help@vesk.example."));

    EXPECT_FALSE(ManagementLook::shownCopy({}));
    KeptData::Copy newer{"/k/20261216-201400", {}};
    KeptData::Copy older{"/k/20250101-090000", {}};
    EXPECT_EQ(ManagementLook::shownCopy({newer, older}), older);
    EXPECT_EQ(ManagementLook::shownCopy({older}), older);
}

} // namespace
} // namespace vesk
