/*
 * Builds real pages over a model whose setup state is set by hand, and has them drawn light and
 * dark through a Frame, which gives a page its column and takes it over. Blocks in one test share
 * a single context, so what one block leaves in the model is what the next one starts from. The QR
 * test needs no model: it saves the code as a picture and hands the file to the zbarimg program,
 * so a reader independent of the encoder judges it.
 */
#include "app/model/AppModel.h"
#include "app/views/AddressCard.h"
#include "app/views/AddressPage.h"
#include "app/views/Motion.h"
#include "app/views/NameWaitView.h"
#include "app/views/QrMatrix.h"
#include "app/views/ReadyPage.h"
#include "app/views/ShrinkingLabel.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QAbstractButton>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// The address page in each of its states and the two closing pages, drawn light and dark into
// the build folder's screens/ inside a plain page column, for people to look at; and the QR code
// read back from its picture.
namespace vesk {
namespace {

const std::string born = ChosenName::address("calm-otter-42");

// The setup window's page column: 720 wide, 28 inside the edge, parts 18 apart.
struct Frame {
    // Must stay declared before column: members are built in this order, and the layout is made on
    // &window.
    QWidget window;
    QVBoxLayout* column;
    Frame() : column(new QVBoxLayout(&window)) {
        column->setContentsMargins(28, 28, 28, 28);
        column->setSpacing(18);
    }
    void grab(QWidget* page, const QString& name) {
        // The layout hands the page to window as its child, so a page made with a bare new is
        // deleted together with its Frame.
        column->addWidget(page);
        column->addStretch(1);
        const Screens::Pair pair = Screens::grab(*page, name, 720);
        EXPECT_EQ(pair.light.width(), 720);
        EXPECT_NE(pair.light, pair.dark);
    }
};

// The host name stays the born one whatever address is passed, so any other address gives a state
// with an own address beside the born one.
SetupState addressState(const std::string& address) {
    SetupState state;
    state.owner = true;
    state.address = "https://" + address;
    state.hostname = born;
    return state;
}

// What zbarimg reads in a picture; empty when it finds no code.
QString decoded(const QString& file) {
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    // Waits at most 20 seconds. A program that fails to start or prints nothing gives an empty
    // string, so the caller's comparison fails rather than the test hanging.
    zbar.waitForFinished(20000);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

TEST(QRCode, ReadsBackToTheAddress) {
    // Asked first, so that a missing program is reported as such and not as a code that reads back
    // empty.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        << "zbarimg is missing: scripts/bootstrap installs it (zbar-tools)";
    QDir().mkpath(Screens::folder());
    const std::vector<std::pair<QString, std::string>> cases{
        {QStringLiteral("qr-sample"), "https://" + born},
        {QStringLiteral("qr-long"),
         "https://" + ChosenName::address("a-thirty-letter-own-name-there")},
    };
    for (const auto& [name, address] : cases) {
        SCOPED_TRACE(address);
        const QString text = QString::fromStdString(address);
        QRCode code(text);
        ASSERT_TRUE(code.matrix().has_value());
        // Every module the same whole number of pixels, inside the white tile's padding.
        const int unit = (QRCode::side - 2 * QRCode::padding) / code.matrix()->size();
        // The division drops the remainder: with 100 pixels inside the padding and 33 modules, a
        // module is 3 pixels and 1 pixel is left over.
        EXPECT_GE(unit, 3);

        const QString file = Screens::folder() + QLatin1Char('/') + name + QStringLiteral(".png");
        // Drawn in the dark look on purpose: the code has to stay readable there too.
        ASSERT_TRUE(Screens::render(code, Night::Look::dark).save(file));
        EXPECT_EQ(decoded(file), text);

        const QString plain =
            Screens::folder() + QLatin1Char('/') + name + QStringLiteral("-modules.png");
        QImage modules = code.matrix()->image(8);
        EXPECT_EQ(modules.width(), code.matrix()->size() * 8);
        // The 64 extra pixels are 32 on each side, which at 8 pixels a module is a white margin of
        // 4 modules, the quiet zone a QR reader expects.
        QImage margined(modules.width() + 64, modules.height() + 64, QImage::Format_RGB32);
        margined.fill(Qt::white);
        // The painter is a temporary that ends with this statement, so the drawing is finished
        // before the image is saved.
        QPainter(&margined).drawImage(32, 32, modules);
        ASSERT_TRUE(margined.save(plain));
        EXPECT_EQ(decoded(plain), text);
    }
    EXPECT_FALSE(QrMatrix::encode(QString()).has_value());
}

class AddressPictures : public ::testing::Test {
protected:
    AddressPictures() { Motion::setInstant(true); }
    test::ViewWorld world;
};

TEST_F(AddressPictures, AddressPageStates) {
    AppContext& c = world.make();
    AppModelAccess access(c.model);
    const double now = world.models.clock->now();
    {
        access.setup(addressState(born));
        Frame frame;
        frame.grab(new AddressPage(c), QStringLiteral("address"));
    }
    {
        // The longest own name: the address shrinks to fit beside its code.
        SetupState longest = addressState(ChosenName::address("a-thirty-letter-own-name-there"));
        longest.chosen = "a-thirty-letter-own-name-there";
        access.setup(longest);
        Frame frame;
        auto* page = new AddressPage(c);
        frame.grab(page, QStringLiteral("address-long"));
        // Smaller than 26 but with its text equal to the full text: the address was shrunk, not
        // cut.
        EXPECT_LT(page->card()->address()->shownPixelSize(), 26);
        EXPECT_EQ(page->card()->address()->text(), page->card()->address()->fullText());
        // The next block sets no state of its own and draws its page over this one.
        access.setup(addressState(born));
    }
    {
        Frame frame;
        // The typed name and its verdict are handed in together, so the picture needs no name
        // check.
        frame.grab(new AddressPage(c, DrawnName{QStringLiteral("wren"),
                                                {false, "That name is taken.", "wren"}}),
                   QStringLiteral("address-taken"));
    }
    {
        SetupState own = addressState(ChosenName::address("wren"));
        own.chosen = "wren";
        access.setup(own);
        Frame frame;
        frame.grab(new AddressPage(c, DrawnName{QStringLiteral("robin"), {true, "", "robin"}}),
                   QStringLiteral("address-free"));
    }
    {
        // No address and no host name, just the pending sentence.
        SetupState pending;
        pending.owner = true;
        pending.pending = "Quayside is making your address ready.";
        access.setup(pending);
        Frame frame;
        frame.grab(new AddressPage(c), QStringLiteral("address-pending"));
    }
    {
        access.setup(addressState(born));
        access.nameWait(NameWait{ChosenName::address("wren"), now});
        Frame frame;
        frame.grab(new AddressPage(c), QStringLiteral("address-working"));
    }
    {
        // Began one second more than its patience ago, so the wait has already failed when the
        // page is first drawn.
        access.nameWait(NameWait{ChosenName::address("wren"), now - NameWait::patience - 1});
        access.setupProblem("Quayside could not be asked just now.");
        auto* page = new AddressPage(c);
        // Opened before the grab so that the picture includes the details.
        page->card()->nameWait()->details()->setChecked(true);
        Frame frame;
        frame.grab(page, QStringLiteral("address-failed"));
    }
}

TEST_F(AddressPictures, ReadyAndOlderPages) {
    AppContext& c = world.make();
    AppModelAccess(c.model).setup(addressState(born));
    {
        Frame frame;
        frame.grab(new ReadyPage(c), QStringLiteral("ready"));
    }
    {
        Frame frame;
        frame.grab(new OlderPage(c), QStringLiteral("older"));
    }
}

} // namespace
} // namespace vesk
