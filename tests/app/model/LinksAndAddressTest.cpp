/*
 * Checks the two ways an outside value enters the settings: links opened with the app, which may
 * carry an install code, and the person's own public address. Each test makes an OperationWorld,
 * lets the model handle the value, then reads the result from stack.env, the app log and the list
 * of commands run. Comparisons of the whole log are exact, so a surplus line fails a test just as
 * a missing one does. Bursts of unknown links are timed on the fake clock, and the log is read
 * before and after each quiet spell.
 */
#include "core/releases/ReleaseCheck.h"
#include "core/releases/ReleaseStore.h"
#include "core/stack/Stack.h"
#include "core/stack/StackFiles.h"
#include "tests/app/model/OperationWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::OperationWorld;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string unknownLink = "Ignored a link the app does not know";
const std::string kept = "Kept an install code from Quayside's page (optional; none is needed)";
const std::string notNeeded = "Ignored an install code: none is needed";

// The front can be swapped, so a good code can be tried behind a wrong scheme or a wrong host.
std::string link(const std::string& code, const std::string& front = "vesk-for-mac://install-code") {
    return front + "?code=" + code;
}

TEST(LinksAndAddressTest, AnInstallCodeIsKeptOnlyBeforeSetupAndNeverLogged) {
    // Lengths of 7 and 201 lie just outside what is accepted, 8 and 200 just inside. The code of 8
    // also mixes upper case, lower case, digits, a hyphen and an underscore.
    const std::string c7(7, 'a');
    const std::string c8 = "Ab3-_xY9";
    const std::string c200(200, 'z');
    const std::string c201(201, 'z');
    struct Case {
        std::string link;
        bool setupDone;
        std::string line;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {link(c7), false, unknownLink, std::nullopt},
        {link(c8), false, kept, c8},
        {link(c200), false, kept, c200},
        {link(c201), false, unknownLink, std::nullopt},
        {link(c8), true, notNeeded, std::nullopt},
        {link(c8, "https://install-code"), false, unknownLink, std::nullopt},
        {link(c8, "vesk-for-mac://other"), false, unknownLink, std::nullopt},
    };
    for (const Case& c : cases) {
        // The link is cut to 60 characters so that the long codes do not fill the trace.
        SCOPED_TRACE(c.link.substr(0, 60) + (c.setupDone ? " after setup" : ""));
        OperationWorld o(c.setupDone);
        AppModel& model = o.make();
        int activated = 0;
        QObject::connect(&model, &AppModel::activateRequested, [&] { ++activated; });
        test::finish(model, model.open(c.link));
        // Any link brings the app forward once, even one that is then ignored.
        EXPECT_EQ(activated, 1);
        // The whole log must be this one line, and none of the three possible lines contains a
        // code.
        EXPECT_EQ(o.log(), std::vector<std::string>{c.line});
        EXPECT_EQ(StackFiles::installCode(o.world.paths()), c.stored);
        // A link that is turned away must not leave an empty settings file behind.
        EXPECT_EQ(fs::exists(o.world.paths().stackEnv()), c.stored.has_value());
    }
}

// A flood of links the app does not know leaves one line and a count, however long it lasts; an
// install code meanwhile is kept and logged as ever, and an unknown link after the flood is logged
// at once again.
TEST(LinksAndAddressTest, UnknownLinksAreLoggedAsABurst) {
    OperationWorld o;
    AppModel& model = o.make();
    // The clock moves at 0, 100 and 200, each time by one second less than the quiet spell, so all
    // 300 links belong to one burst.
    for (int i = 0; i < 300; ++i) {
        test::finish(model, model.open("vesk-for-mac://other?n=" + std::to_string(i)));
        if (i % 100 == 0) {
            // Never a quiet spell between two of them, but far longer than one in all.
            o.world.clock->advance(AppModel::unknownLinksQuiet - 1);
        }
        if (i == 150) {
            test::finish(model, model.open(link("Ab3-_xY9")));
        }
    }
    // The flood's first link is logged at once and the rest are only counted. The install code in
    // the middle gets its own line and does not end the burst.
    EXPECT_EQ(o.log(), (std::vector<std::string>{unknownLink, kept}));
    // The count is 299 because the first of the 300 already has its line.
    o.world.clock->advance(2 * AppModel::unknownLinksQuiet);
    const std::vector<std::string> flood{unknownLink, kept,
                                         "Ignored 299 more links the app does not know"};
    EXPECT_EQ(o.log(), flood);

    std::vector<std::string> after = flood;
    // The burst is over, so this link starts a new one and is logged at once. The next one falls
    // into the same burst and is counted, which gives the singular "1 more link".
    test::finish(model, model.open("https://install-code?code=Ab3-_xY9"));
    after.push_back(unknownLink);
    EXPECT_EQ(o.log(), after);
    test::finish(model, model.open("vesk-for-mac://other"));
    o.world.clock->advance(2 * AppModel::unknownLinksQuiet);
    after.push_back("Ignored 1 more link the app does not know");
    EXPECT_EQ(o.log(), after);

    // A model that goes tells the count of its burst first.
    test::finish(model, model.open("vesk-for-mac://other"));
    test::finish(model, model.open("vesk-for-mac://other"));
    // No quiet spell has passed, so it is the model's end that has to write the count.
    o.world.drop();
    after.push_back(unknownLink);
    after.push_back("Ignored 1 more link the app does not know");
    EXPECT_EQ(o.log(), after);
}

// The count comes once a quiet spell has passed since the burst's last link, not a spell after
// the first link or a whole spell after the wake that saw the last one.
TEST(LinksAndAddressTest, TheCountOfABurstComesAQuietSpellAfterItsLastLink) {
    OperationWorld o;
    AppModel& model = o.make();
    const double spell = AppModel::unknownLinksQuiet;
    // The links arrive at 0, 0.6 and 1.3 spells. No gap reaches a full spell, so they form one
    // burst, and its count is due at 2.3 spells.
    for (const double gap : {0.0, spell * 0.6, spell * 0.7}) {
        o.world.clock->advance(gap);
        test::finish(model, model.open("vesk-for-mac://other"));
    }
    const std::vector<std::string> burst{unknownLink};
    // Stops just short of 2.3 spells. A spell measured from the first link would have ended at
    // 1.0, before the third link had even come.
    o.world.clock->advance(spell - 0.01);
    EXPECT_EQ(o.log(), burst);
    o.world.clock->advance(0.01);
    EXPECT_EQ(o.log(), (std::vector<std::string>{unknownLink,
                                                 "Ignored 2 more links the app does not know"}));
}

TEST(LinksAndAddressTest, AnInstallCodeThatCannotBeStoredIsLoggedWithoutTheCode) {
    OperationWorld o;
    AppModel& model = o.make();
    // The stack folder's place is taken by a file.
    fs::create_directories(o.world.paths().stack().parent_path());
    // The parent folder must exist or this file would not be created. The temporary stream closes
    // at the end of the statement, so the file is in place before the link is opened.
    std::ofstream(o.world.paths().stack()) << "not a folder";
    const std::string code = "SecretInstallCode123";
    test::finish(model, model.open(link(code)));
    std::vector<std::string> lines = o.log();
    // Ends the test before lines[0] is read if the log is empty.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("Could not keep the install code from Quayside's page: "));
    EXPECT_THAT(lines[0], Not(HasSubstr(code)));
}

TEST(LinksAndAddressTest, AnOwnAddressIsStoredThenAppliedWithTheStack) {
    OperationWorld o;
    o.world.installRelease();
    o.world.home.write(fs::relative(o.world.paths().stackEnv(), o.world.home.path()),
                       "VESK_PORT=8420\nVESK_PUBLIC_URL=https://old.example.org\n");
    // The spaces around the word keep the rule from matching it inside a longer one.
    o.runner().when([](const Command& c) { return test::mentions(c, " up "); },
                    test::FakeRunner::ok());
    AppModel& model = o.make();
    // Starting the containers is only expected with a release that is present and not guarded, so
    // the test stops here if that does not hold.
    ASSERT_TRUE(model.release() && !model.release()->isGuarded());
    const std::string up = Stack(o.world.paths()).up().description();

    // The stored form has the outer spaces and the final slash removed and the host in lower case.
    test::finish(model, model.savePublicAddress(" https://Vesk.Example.org/ "));
    EXPECT_EQ(StackFiles::publicAddress(o.world.paths()), "https://vesk.example.org");
    // The address is logged as stored before the containers are started with it.
    EXPECT_EQ(o.log(), (std::vector<std::string>{
                           "Your own address is now https://vesk.example.org",
                           "Starting Vesk's containers with the address: " + up,
                           "Starting Vesk's containers with the address: done"}));
    EXPECT_FALSE(model.publicAddressProblem());

    // Clears the log, so that the lines below belong to the second save alone.
    fs::remove(o.world.paths().appLog());
    // An empty address removes the stored one. The three log lines show that the containers are
    // started again for this change too.
    test::finish(model, model.savePublicAddress(""));
    EXPECT_EQ(StackFiles::publicAddress(o.world.paths()), std::nullopt);
    EXPECT_EQ(o.log().front(), "Your own address is now this Mac's own");
    EXPECT_EQ(o.log().size(), 3u);
}

TEST(LinksAndAddressTest, ARefusedOrUnstorableAddressOnlySaysWhy) {
    OperationWorld o;
    const std::string env = "VESK_PORT=8420\n";
    o.world.home.write(fs::relative(o.world.paths().stackEnv(), o.world.home.path()), env);
    AppModel& model = o.make();
    // Counted after the model is made, so any commands it ran on its way up are left out.
    const std::size_t commands = o.runner().commands().size();

    test::finish(model, model.savePublicAddress("http://vesk.example.org/path"));
    ASSERT_TRUE(model.publicAddressProblem());
    // The words shown must be those of the address check itself, with the settings file untouched.
    EXPECT_EQ(model.publicAddressProblem(),
              StackFiles::publicAddress("http://vesk.example.org/path").problem);
    EXPECT_EQ(o.bytes(o.world.paths().stackEnv()), env);

    // The stack folder's place is taken by a file, which stays as it was.
    fs::remove_all(o.world.paths().stack());
    std::ofstream(o.world.paths().stack()) << "not a folder";
    // This address is a good one, so the only thing left to fail is the write.
    test::finish(model, model.savePublicAddress("vesk.example.org"));
    ASSERT_TRUE(model.publicAddressProblem());
    EXPECT_THAT(*model.publicAddressProblem(),
                StartsWith("The settings file could not be written: "));
    EXPECT_EQ(o.bytes(o.world.paths().stack()), "not a folder");

    // Both failures are shown to the person and nothing more: no log line and no command.
    EXPECT_TRUE(o.log().empty());
    EXPECT_EQ(o.runner().commands().size(), commands);
}

TEST(LinksAndAddressTest, WhileBusyTheAddressIsStoredButNotAppliedAndTheStatusIsReadAgain) {
    OperationWorld o;
    AppModel& model = o.make();
    AppModelAccess(model).busy("Stopping Vesk");
    // The status is saved to disk behind the model's back, after the model was made. The model can
    // only know it at the end if saving the address made it read the status again.
    UpdateStatus status;
    status.note = "A newer Vesk is waiting.";
    ReleaseStore{o.world.paths(), ReleaseCheck::trustedKeys(), AppInfo::version,
                 ReleaseCheck::registries()}
        .save(status);
    const std::size_t commands = o.runner().commands().size();

    test::finish(model, model.savePublicAddress("vesk.example.org"));
    EXPECT_EQ(StackFiles::publicAddress(o.world.paths()), "https://vesk.example.org");
    EXPECT_EQ(o.log(), std::vector<std::string>{"Your own address is now https://vesk.example.org"});
    // The busy model must not start the containers, though the address is already stored.
    EXPECT_EQ(o.runner().commands().size(), commands);
    EXPECT_EQ(model.updateStatus(), status);
}

} // namespace
} // namespace vesk
