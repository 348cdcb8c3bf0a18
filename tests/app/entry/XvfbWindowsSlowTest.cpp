#include "app/views/MenuView.h"
#include "tests/app/support/screens/Screens.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace vesk {
namespace {

// How many colours a picture holds: a blank one has one.
int colours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            seen.insert(image.pixel(x, y));
        }
    }
    return int(seen.size());
}

// The real app on a virtual X display, through the same script people use: its setup window and
// its menu window (no tray there) appear at their sizes and show something.
TEST(XvfbWindowsSlowTest, SetupAndMenuWindowsAppear) {
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
        GTEST_SKIP() << "xvfb-run is not installed (scripts/bootstrap installs it)";
    }
    const QString folder = Screens::folder() + QStringLiteral("/xvfb");
    QDir(folder).removeRecursively();
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral(VESK_SOURCE_DIR "/scripts/app-screenshots"),
                 {QStringLiteral(VESK_APP_PROGRAM), folder});
    // A guard against a hang only; ctest gives the case 600 seconds.
    ASSERT_TRUE(script.waitForFinished(540000));
    ASSERT_EQ(script.exitCode(), 0);

    const QImage setup(folder + QStringLiteral("/setup.png"));
    ASSERT_FALSE(setup.isNull());
    EXPECT_EQ(setup.width(), 720);
    EXPECT_GE(setup.height(), 600);
    EXPECT_GT(colours(setup), 4);

    const QImage menu(folder + QStringLiteral("/menu.png"));
    ASSERT_FALSE(menu.isNull());
    EXPECT_EQ(menu.width(), MenuView::menuWidth);
    EXPECT_GT(menu.height(), 60);
    EXPECT_GT(colours(menu), 4);
}

} // namespace
} // namespace vesk
