/*
 * Builds the setup pages in chosen states and hands each to draw, which puts it in a padded window
 * and grabs it in light and dark. The states are set straight on the model, with no server behind
 * it. Checks are few: the picture's width, and that the two looks differ. A page belongs to its
 * frame once drawn and is gone when draw returns, so everything about it must be set before that
 * call.
 */
#include "app/model/AppModel.h"
#include "app/views/BornPage.h"
#include "app/views/EmailPage.h"
#include "app/views/Field.h"
#include "app/views/KindPage.h"
#include "app/views/Motion.h"
#include "app/views/YouPage.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/SetupInterfaceServer.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QAbstractButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// The kind, you, starting, e-mailed code and born pages, drawn light and dark into the build
// folder's screens/ inside a frame like the assistant's, for people to look at.
namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace identity_pictures_test {
namespace {

// Takes over the page: adding it to the layout makes the window its parent, and the window deletes
// it. The page must therefore come from new. The window is declared before the column because the
// column is built on it.
struct Frame {
    QWidget window;
    QVBoxLayout* column;
    explicit Frame(QWidget* page) : column(new QVBoxLayout(&window)) {
        column->setContentsMargins(28, 28, 28, 28);
        column->setSpacing(18);
        column->addWidget(page);
        // The stretch takes the spare height, so the page stays at the top instead of being pulled
        // apart.
        column->addStretch(1);
    }
};

void draw(QWidget* page, const QString& name) {
    Frame frame(page);
    const Screens::Pair pair = Screens::grab(frame.window, name, 720);
    EXPECT_EQ(pair.light.width(), 720);
    // Equal pictures would mean that the page ignores the change between light and dark.
    EXPECT_NE(pair.light, pair.dark);
}

class IdentityPictures : public ::testing::Test {
protected:
    // Instant motion lets a grab show the finished look and not a moment in the middle of a
    // change.
    IdentityPictures() {
        Motion::setInstant(true);
        context = &world.make();
    }
    AppModelAccess access() { return AppModelAccess(context->model); }
    void state(const nlohmann::json& members) { access().setup(SetupState::decode(test::stateBody(members))); }

    test::ViewWorld world;
    AppContext* context = nullptr;
};

nlohmann::json born() {
    return {{"born", true},    {"name", "Juniper"}, {"day", "Tuesday 16 December 2026"},
            {"time", "20:14"}, {"place", "Lisbon"}, {"nickname", ""}};
}

TEST_F(IdentityPictures, KindYouAndStarting) {
    // Two steps are done and the third is running; they stay so for all five pictures of this
    // test.
    access().step(SetupStep::check, StepState::done("Checked"));
    access().step(SetupStep::tools, StepState::done("Downloaded"));
    access().step(SetupStep::machine, StepState::running("Making the Linux machine"));
    draw(new KindPage(*context, [] {}), QStringLiteral("setup-kind"));
    // Changes a copy and hands it back whole, so the other choices stay as they were.
    DesiredState desired = context->model.desired();
    desired.setupKind = SetupKind::independent;
    access().desired(desired);
    draw(new KindPage(*context, [] {}), QStringLiteral("setup-kind-independent"));

    auto* you = new YouPage(*context, [] {});
    you->firstField()->setText(QStringLiteral("Ada"));
    you->lastField()->setText(QStringLiteral("Lovelace"));
    you->emailField()->setText(QStringLiteral("ada@example"));
    // Submits the same values as the fields hold, without a click, so that the model's answer is
    // there when the page is drawn.
    context->model.submitYou("Ada", "Lovelace", "ada@example");
    draw(you, QStringLiteral("setup-you-problem"));
    // Cleared so that the message does not turn up in the pictures that follow.
    access().setupMessage(std::nullopt, std::nullopt);

    access().waitingYou(std::map<std::string, std::string>{{"first_name", "Ada"}});
    draw(new StartingPage(*context), QStringLiteral("setup-starting-waiting"));
    access().waitingYou(std::nullopt);
    draw(new StartingPage(*context), QStringLiteral("setup-starting"));
}

TEST_F(IdentityPictures, EmailAndBorn) {
    state({{"owner", true},
           {"step", "email"},
           {"email", "ada@example.org"},
           {"email_to", "ada@example.org"},
           {"email_minutes", 15},
           {"email_problem", "The last email to this address bounced."}});
    auto* email = new EmailPage(*context);
    // Four numbers are short of the six that send a code, so this only fills the field in part.
    email->codeField()->setText(QStringLiteral("1234"));
    draw(email, QStringLiteral("setup-email"));

    auto* changing = new EmailPage(*context);
    // The click must come first: opening the row fills the field with the stack's address, which
    // would overwrite the text set on the next line.
    changing->changeButton()->click();
    changing->newEmailField()->setText(QStringLiteral("ada@nowhere"));
    // A refused call: its problem shows in place of the stack's own e-mail problem.
    access().setupMessage("That address cannot get mail. Check it for a typing mistake.", std::nullopt);
    draw(changing, QStringLiteral("setup-email-change"));
    access().setupMessage(std::nullopt, std::nullopt);

    state({{"owner", true}, {"step", "born"}, {"kind", "connected"}, {"born", born()},
           {"hostname", "juniper.example.net"}});
    draw(new BornPage(*context), QStringLiteral("setup-born-connected"));
    state({{"owner", true}, {"step", "born"}, {"kind", "independent"}, {"born", born()}});
    draw(new BornPage(*context, QStringLiteral("Juno")), QStringLiteral("setup-born-independent"));
    // No "born" member at all, the case before the stack has anything to tell, next to the two
    // finished ones above.
    state({{"owner", true}, {"step", "born"}});
    draw(new BornPage(*context), QStringLiteral("setup-born-not-yet"));
}

} // namespace
} // namespace identity_pictures_test
} // namespace vesk
