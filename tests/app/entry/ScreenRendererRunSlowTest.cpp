/*
 * Runs the renderer's whole mode once and checks what it leaves behind: the printed line, the
 * picture files, the user defaults and the wish in the model. The folder is emptied first and
 * stdout is captured around the run, so what is counted comes from this run alone.
 */
#include "app/entry/ScreenRenderer.h"

#include "app/model/AppModel.h"
#include "tests/app/entry/ToolModeDriving.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The whole mode in this process with a short settle; its pictures stay in the build folder's
// screens/renderer/ for people to look at.
TEST(ScreenRendererRunSlowTest, TheRunDrawsSixtyPicturesThenPutsTheDefaultsAndTheWishBack) {
    test::ViewWorld world;
    world.models.macFacts->facts.userName = "pat";
    world.models.macFacts->facts.appPath = "/Applications/Vesk for Mac.app";
    AppContext* context = &world.make();
    const QString folder = Screens::folder() + QStringLiteral("/renderer");
    QDir(folder).removeRecursively();
    // Given a value first, so the check at the end shows that the run removes the key.
    context->defaults.setValue(QStringLiteral("settingsTab"), QStringLiteral("backup"));
    ::testing::internal::CaptureStdout();
    QCoro::Task<> task = ScreenRenderer::run(folder, *context, 0.01);
    test::runToEnd(task);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, "rendered 60 screens to " + folder.toStdString() + "\n");
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
    EXPECT_EQ(files.size(), 60);
    EXPECT_TRUE(files.contains(QStringLiteral("welcome-light.png")));
    EXPECT_TRUE(files.contains(QStringLiteral("remove-dark.png")));
    EXPECT_EQ(QImage(folder + QStringLiteral("/checking-done-dark.png")).size(), QSize(720, 1000));
    EXPECT_FALSE(context->defaults.value(QStringLiteral("settingsTab")).isValid());
    EXPECT_FALSE(context->defaults.value(QStringLiteral("debugDetails")).isValid());
    // Staging changes the wish in memory from shot to shot; the state file gives the value the
    // model must hold again afterwards.
    EXPECT_EQ(context->model.desired(), DesiredState::load(world.models.paths()));
}

} // namespace
} // namespace vesk
