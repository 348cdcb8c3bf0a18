/*
 * Steps a model through the wipe phases by hand and grabs a light and a dark picture of each
 * state. The checks are few: the two pictures must have the same size and must differ. One view is
 * kept through the phases, so each picture also depends on the view following the model, and the
 * order of the model changes decides what is seen.
 */
#include "app/model/AppModel.h"
#include "app/views/KeptChoices.h"
#include "app/views/LinuxRows.h"
#include "app/views/Motion.h"
#include "app/views/WipeView.h"
#include "core/setup/AppWords.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

// The wipe window in each phase and the rows about Vesk's data and Linux, drawn light and dark
// into the build folder's screens/, for people to look at.
namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace wipe_pictures_test {
namespace {

using Part = LinuxWipe::Part;

// The window is declared before the column because the column's initialiser takes its address. The
// window owns the layout and the widgets added to it, so nothing here is deleted by hand.
struct Page {
    QWidget window;
    QVBoxLayout* column;
    Page() : column(new QVBoxLayout(&window)) {
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(14);
    }
};

void expectFollowsLook(const Screens::Pair& pair) {
    // Equal sizes mean the look changes no layout; different content means the colours did change
    // with it.
    EXPECT_EQ(pair.light.size(), pair.dark.size());
    EXPECT_NE(pair.light, pair.dark);
}

class WipePictures : public ::testing::Test {
protected:
    // Set before a view exists, so that a picture is not taken halfway through an animation.
    WipePictures() { Motion::setInstant(true); }
    test::ViewWorld world;
};

TEST_F(WipePictures, WipeWindowPhases) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    {
        WipeView view(c);
        expectFollowsLook(Screens::grab(view, QStringLiteral("wipe-confirm-keep")));
        c.model.chooseKeepData(false);
        world.defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), true);
        expectFollowsLook(Screens::grab(view, QStringLiteral("wipe-confirm-erase-details")));
        world.defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), false);
        // Goes back to keeping the data, with debug details off again, so the progress picture
        // belongs to a wipe that keeps a copy.
        c.model.chooseKeepData(true);
        // The phase, the current part and its words are handed to the model directly; no
        // containers are removed here.
        access.wipe(AppModel::WipePhase::wiping(), Part(Part::containers), "Removing 4 containers");
        expectFollowsLook(Screens::grab(view, QStringLiteral("wipe-progress")));

        LinuxWipe::Report ok;
        ok.keptData = true;
        ok.kept =
            c.model.paths().home() / "Library/Application Support/Vesk/kept-data/20261216-201400";
        // Gives each part of a keeping wipe a line. The machine gets its own outcome, so the
        // picture shows both wordings of success.
        for (Part part : Part::parts(true)) {
            ok.lines.emplace_back(part, part == Part::machine
                                            ? LinuxWipe::Outcome::goneWithDisk()
                                            : LinuxWipe::Outcome::removed("Removed."));
        }
        access.wipe(AppModel::WipePhase::finished(ok));
        expectFollowsLook(Screens::grab(view, QStringLiteral("wipe-report-ok")));

        LinuxWipe::Report partly;
        // The last line is a failure, which makes this the report of a wipe that got only part of
        // the way.
        partly.lines = {
            {Part::hold, LinuxWipe::Outcome::removed("Vesk stopped.")},
            {Part::containers, LinuxWipe::Outcome::removed("4 containers removed.")},
            {Part::machine, LinuxWipe::Outcome::failed("colima delete ended with status 1: busy")}};
        access.wipe(AppModel::WipePhase::finished(partly));
        expectFollowsLook(Screens::grab(view, QStringLiteral("wipe-report-partly")));
    }
}

TEST_F(WipePictures, RemoveSectionAndRows) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    KeptData::Copy copy;
    copy.folder = KeptData(c.model.paths()).root() / "20261216-201400";
    // The same moment as the folder's name: 1797452040 seconds after 1970 is 16 December 2026,
    // 20:14:00 UTC. Change the two together.
    copy.manifest.savedAt = 1797452040;

    Page page;
    page.column->addWidget(new RemoveSection(c.model, world.windows));
    page.column->addWidget(new BringBackChoice(c.model, copy));
    page.column->addWidget(new KeptRow(c.model, c.desktop, copy));
    page.column->addWidget(new LeftoverChoice(
        c.model, Leftover::Found::volumes({"vesk_db"}), [] {}, [] {}));
    page.column->addWidget(new LinuxRow(c.model, world.windows));
    page.column->addWidget(new SupportRow(c.model, [] {}));
    // The notes arrive after the rows were built, so the picture shows them only if the rows
    // follow the model. In order they belong to the kept copy, the earlier Vesk, Linux and
    // support.
    access.notes("The copy could not be deleted: the folder is in use.",
                 "The earlier Vesk could not be kept: its database refused the password.",
                 "Vesk's Linux is not running, so no terminal can open in it.",
                 "The report is in a new email to support.");
    page.column->addStretch(1);
    expectFollowsLook(Screens::grab(page.window, QStringLiteral("wipe-rows"), 640));
}

} // namespace
} // namespace wipe_pictures_test
} // namespace vesk
