/*
 * Runs the setup steps of AppModel one at a time, first the release, then the tools, then the
 * Linux machine, and checks what they leave on disk, in the app log and in the step states. A test
 * fills a ModelWorld with files and fakes, calls make() for the model, and then runs a step
 * through AppModelAccess, with test::finish carrying it to its end and letting its exception out.
 * ToolsWorld and MachineWorld wrap a ModelWorld with the fixtures their step needs. The release
 * service address is an environment variable shared by the whole process, so tests that change it
 * hold a ReleaseServiceOffline for their duration.
 */
#include "app/model/AppModel.h"
#include "app/platform/HttpDownloader.h"
#include "core/releases/ReleaseStore.h"
#include "core/setup/SetupWords.h"
#include "core/stack/StackFiles.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::ModelWorld;
using test::ReleasePayload;
using test::ReleaseSigner;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Points the release service at a port where nothing listens ("offline"), and gives the
// program's own setting back at the end.
class ReleaseServiceOffline {
public:
    // The old value is copied into a string before the body calls point(), because setenv may
    // invalidate the pointer that getenv returned.
    ReleaseServiceOffline()
        : before_(std::getenv("VESK_RELEASE_SERVICE") ? std::getenv("VESK_RELEASE_SERVICE") : "") {
        point("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()));
    }
    ~ReleaseServiceOffline() { point(before_); }
    // Static, so that a test can aim the variable at a live server while an existing object still
    // restores the old value. The last argument of setenv makes it replace a value that is already
    // there.
    static void point(const std::string& base) {
        ::setenv("VESK_RELEASE_SERVICE", base.c_str(), 1);
    }

private:
    std::string before_;
};

// Builds a new store from the paths on each call, so the checks look at what the step left there
// and not at what the model remembers.
ReleaseStore store(const Paths& paths) {
    return ReleaseStore{paths, ReleaseCheck::trustedKeys(), AppInfo::version,
                        ReleaseCheck::registries()};
}

std::string releaseLine(const StackRelease& release) {
    return release.name() + ", release " + std::to_string(release.version) + " (" +
           StackRelease::label(release.version) + ")";
}

// ---- the first release ----

TEST(ReleaseSetUpTest, ACurrentReleaseIsUsedAsItIs) {
    // Both other sources of a release are made to show up if they are used: the service counts its
    // requests, and the bundled document cannot be parsed.
    test::LoopbackServer service;
    // Atomic because the server calls the handler on its own threads while the test reads the
    // count on this one.
    std::atomic<int> asked{0};
    service.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++asked;
        response.status = 404;
    });
    service.start();
    // This object is here to restore the variable. The next line replaces its closed port with the
    // counting server. As it is declared after the server, it is destroyed first, so the variable
    // stops naming the server before the server is gone.
    ReleaseServiceOffline offline;
    ReleaseServiceOffline::point(service.base());
    ModelWorld world;
    world.installRelease();
    world.bundle->document = world.home.write("bundle/release.json", "not a document");
    AppModel& model = world.make();

    StackRelease release = test::finish(model, AppModelAccess(model).setUpRelease());
    EXPECT_EQ(release, *store(world.paths()).current());
    EXPECT_EQ(asked.load(), 0);
    // An empty log shows that the step did not take the first-release path, which writes two lines
    // in the next test.
    EXPECT_TRUE(world.appLog().empty());
}

TEST(ReleaseSetUpTest, OfflineTheAppsOwnSignedReleaseBecomesCurrent) {
    ReleaseServiceOffline offline;
    ModelWorld world;
    const std::string document = ReleaseSigner().document(ReleasePayload::base());
    world.bundle->document = world.home.write("bundle/release.json", document);
    AppModel& model = world.make();

    StackRelease release = test::finish(model, AppModelAccess(model).setUpRelease());
    // The stored text is compared with the bundled one as a whole, so the document must be kept as
    // it was signed and not written out again from parsed values.
    EXPECT_EQ(store(world.paths()).currentData(), document);
    EXPECT_EQ(release, *store(world.paths()).current());
    // ElementsAre fixes both the order and the number of lines: the release is reported as chosen
    // first and as set up second.
    EXPECT_THAT(world.appLog(),
                ElementsAre("First release: " + release.name() + " (" +
                                std::to_string(release.version) + ", " + release.label() + ")",
                            "Set up with " + releaseLine(release)));
}

TEST(ReleaseSetUpTest, WithoutATrustedReleaseTheStepSaysWhatToDo) {
    // This is the payload that the previous test accepts, with min_app raised, so the app version
    // is the one thing left to refuse it for.
    nlohmann::json newerApp = ReleasePayload::base();
    newerApp["min_app"] = "99.0";
    struct Case {
        const char* name;
        std::optional<std::string> bundled;
    };
    // Absent, incomplete, too new and wrongly signed documents must all end in the same sentence
    // for the user.
    const Case cases[] = {
        {"no release of the app's own", std::nullopt},
        {"a broken one", std::string("{}")},
        {"one that needs a newer app", ReleaseSigner().document(newerApp)},
        {"one signed with another key",
         ReleaseSigner(std::string(32, 'k')).document(ReleasePayload::stack())},
    };
    ReleaseServiceOffline offline;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        // Without a value the bundle is left as ModelWorld made it, which is the case of an app
        // that carries no release.
        if (c.bundled) {
            world.bundle->document = world.home.write("bundle/release.json", *c.bundled);
        }
        AppModel& model = world.make();
        try {
            test::finish(model, AppModelAccess(model).setUpRelease());
            // Reached when the step returns without throwing. ADD_FAILURE records the failure and
            // lets the loop go on to the next case.
            ADD_FAILURE() << "a release was set up";
        } catch (const SetupError& error) {
            EXPECT_EQ(error.description(), AppModel::noReleaseSentence);
        }
        // A refused document must not be left behind in the store as the current one.
        EXPECT_FALSE(store(world.paths()).currentData());
    }
}

TEST(ReleaseSetUpTest, AStoreThatCannotBeWrittenFailsWithItsOwnError) {
    ReleaseServiceOffline offline;
    ModelWorld world;
    // The bundled release is a good one, so the step gets as far as writing it and the blocked
    // folder is what makes it fail.
    world.bundle->document =
        world.home.write("bundle/release.json", ReleaseSigner().document(ReleasePayload::base()));
    // The release store's folder is a file.
    world.home.write(fs::relative(world.paths().support() / "releases", world.home.path()), "");
    AppModel& model = world.make();
    try {
        test::finish(model, AppModelAccess(model).setUpRelease());
        // The handlers below tell two outcomes apart. A SetupError would mean that the write error
        // was replaced by a sentence of the step, so it is caught first and fails the test;
        // another Error with a text passes.
        ADD_FAILURE() << "a release was set up";
    } catch (const SetupError&) {
        ADD_FAILURE() << "the write error became another sentence";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()), "");
    }
    EXPECT_THAT(world.appLog(), ::testing::Not(::testing::Contains(HasSubstr("Set up with"))));
}

// ---- the tools ----

struct ToolsWorld {
    ModelWorld world;
    // Maps a download address to the file that holds its bytes. The fake downloader copies from
    // here.
    std::map<std::string, fs::path> served;
    // Addresses in the order the fake downloader was asked for them.
    std::vector<std::string> fetched;
    // The tools this world wants installed, in the order they are to be installed. Tests may
    // change it after construction, because the outdatedTools function reads it when called.
    std::vector<ToolDownload> pinned;
    std::vector<std::string> toolsWords;

    ToolsWorld() {
        for (const char* name : {"lima", "colima", "docker", "docker-compose"}) {
            std::string body = std::string("#!/bin/sh\necho ") + name + "\n";
            // With the fake downloader the address is just a key into served. Its last part is
            // also the file name in the downloads folder, such as colima-v1, which the checksum
            // test looks for.
            std::string address = std::string("http://127.0.0.1:9/files/") + name + "-v1";
            served[address] = world.home.write(std::string("served/") + name, body, 0755);
            ToolDownload download;
            download.name = name;
            download.version = "1.0";
            download.url = address;
            // Digest and size are worked out from the same body that is served, so a download
            // passes its check unless a test changes the pin.
            download.sha256 = test::sha256Hex(body);
            download.size = static_cast<std::int64_t>(body.size());
            download.layout = ToolDownload::Layout::binary;
            download.chip = thisMac();
            pinned.push_back(download);
        }
        // A tool is outdated when it has no recorded tag or a tag other than the pinned one. The
        // result keeps the order of pinned. The function captures this, so a ToolsWorld must stay
        // where it was built and not be copied or moved.
        world.outdatedTools = [this](const std::map<std::string, std::string>& installed) {
            std::vector<ToolDownload> outdated;
            for (const ToolDownload& download : pinned) {
                auto entry = installed.find(download.name);
                if (entry == installed.end() || entry->second != download.installedTag()) {
                    outdated.push_back(download);
                }
            }
            return outdated;
        };
        // Stands in for the network by copying the served file to where the caller wants it. An
        // address that is not in served makes at() throw, and overwriting is allowed because
        // copy_file would otherwise fail on a file left from before.
        world.downloader->answer = [this](const std::string& address, const fs::path& keepAt) {
            fetched.push_back(address);
            fs::create_directories(keepAt.parent_path());
            fs::copy_file(served.at(address), keepAt, fs::copy_options::overwrite_existing);
            return keepAt;
        };
    }

    // Adds the words of the tools step at each stepsChanged signal, repeats included, so the exact
    // lists in the tests also limit how often the model signals. Call it after make() and before
    // the step. The connection refers to both this object and the model.
    void record(AppModel& model) {
        QObject::connect(&model, &AppModel::stepsChanged, [this, &model] {
            auto entry = model.steps().find(SetupStep::tools);
            if (entry != model.steps().end()) {
                toolsWords.push_back(AppModel::words(entry->second));
            }
        });
    }

    // Writes tools.json as if the pinned tools were installed, without putting programs in the
    // tools folder. Tags are taken from pinned at the time of the call, so a later change to a pin
    // makes that tool outdated.
    void recordAll() const {
        nlohmann::json tools = nlohmann::json::object();
        for (const ToolDownload& download : pinned) {
            tools[download.name] = download.installedTag();
        }
        // write() takes a path relative to the home folder, hence the conversion from the full
        // path.
        world.home.write(fs::relative(world.paths().support() / "tools.json", world.home.path()),
                         tools.dump());
    }
};

TEST(ToolsStepTest, NothingOutdatedMarksTheStepDoneAtOnce) {
    ToolsWorld tools;
    tools.recordAll();
    AppModel& model = tools.world.make();
    tools.record(model);
    test::finish(model, AppModelAccess(model).installTools());
    // A single entry proves that no "running" words were shown on the way to done.
    EXPECT_THAT(tools.toolsWords, ElementsAre("done: " + std::string(SetupWords::toolsDone)));
    EXPECT_TRUE(tools.world.appLog().empty());
}

TEST(ToolsStepTest, EachMissingToolIsFetchedCheckedAndInstalledInOrder) {
    ToolsWorld tools;
    // The fake reports these two fractions during each download, so a tool gives four lines:
    // downloading, 50%, 100% and installing. Four tools and the closing line make 17 entries in
    // all.
    tools.world.downloader->fractions = {0.5, 1.0};
    AppModel& model = tools.world.make();
    tools.record(model);
    test::finish(model, AppModelAccess(model).installTools());

    std::vector<std::string> expectedWords;
    std::vector<std::string> expectedLog;
    std::vector<std::string> addresses;
    nlohmann::json recorded = nlohmann::json::object();
    for (std::size_t i = 0; i < tools.pinned.size(); ++i) {
        const ToolDownload& download = tools.pinned[i];
        // Positions shown to the user count from 1, so lima is 1 of 4 and docker-compose 4 of 4.
        const auto p = static_cast<std::int64_t>(i + 1);
        std::string words = SetupWords::downloading(download, p, 4);
        expectedWords.push_back("running: " + words);
        expectedWords.push_back("running: 50%. " + words);
        expectedWords.push_back("running: 100%. " + words);
        expectedWords.push_back("running: " + SetupWords::installing(download, p, 4));
        expectedLog.push_back("Installed " + download.name + " 1.0");
        addresses.push_back(download.url);
        recorded[download.name] = download.installedTag();
        EXPECT_EQ(test::readText(tools.world.paths().toolsBin() / download.name),
                  test::readText(tools.served.at(download.url)));
    }
    expectedWords.push_back("done: " + std::string(SetupWords::toolsDone));
    EXPECT_EQ(tools.toolsWords, expectedWords);
    EXPECT_EQ(tools.world.appLog(), expectedLog);
    EXPECT_EQ(tools.fetched, addresses);
    // Compared as parsed JSON, so neither spacing nor the order of keys matters.
    EXPECT_EQ(nlohmann::json::parse(test::readText(tools.world.paths().support() / "tools.json")),
              recorded);
    // Each download is gone once installed.
    EXPECT_TRUE(fs::is_empty(tools.world.paths().downloads()));
}

TEST(ToolsStepTest, TheRealDownloaderFetchesEachToolFromItsAddress) {
    ToolsWorld tools;
    test::LoopbackServer server;
    // The bodies are looked up under the old addresses, so this loop must come before the one that
    // rewrites them; at() would throw on the new ones.
    for (const ToolDownload& download : tools.pinned) {
        const std::string body = test::readText(tools.served.at(download.url));
        // The handler keeps its own copy of body, because the loop's variable is gone by the time
        // a request arrives.
        server.server().Get("/files/" + download.name + "-v1",
                            [body](const httplib::Request&, httplib::Response& response) {
                                response.set_content(body, "application/octet-stream");
                            });
    }
    server.start();
    for (ToolDownload& download : tools.pinned) {
        download.url = server.base() + "/files/" + download.name + "-v1";
    }
    // Set before make(), so that the model is built with the downloader that speaks HTTP to the
    // loopback server instead of the fake.
    tools.world.realDownloader = std::make_shared<HttpDownloader>();
    AppModel& model = tools.world.make();
    test::finish(model, AppModelAccess(model).installTools());

    for (const ToolDownload& download : tools.pinned) {
        EXPECT_EQ(test::readText(tools.world.paths().toolsBin() / download.name),
                  "#!/bin/sh\necho " + download.name + "\n");
    }
    EXPECT_EQ(AppModel::words(model.steps().at(SetupStep::tools)),
              "done: " + std::string(SetupWords::toolsDone));
    EXPECT_TRUE(fs::is_empty(tools.world.paths().downloads()));
}

TEST(ToolsStepTest, ThePercentageIsCutToAWholeNumberAndOnlyShownWhenTheSizeIsKnown) {
    struct Case {
        const char* name;
        std::vector<double> fractions;
        std::vector<std::string> percentages;
    };
    // The fraction is cut and not rounded: 0.999 gives 99% and 0.335 gives 33%. Reports outside 0
    // to 1 are held to the nearest end, so -0.5 gives 0% and 1.5 gives 100%, while a value that is
    // not a number gives 0%.
    const Case cases[] = {
        {"almost there", {0.999}, {"99%. "}},
        {"a third", {0.0, 0.335}, {"0%. ", "33%. "}},
        {"no size", {}, {}},
        {"odd reports", {-0.5, 1.5, std::nan("")}, {"0%. ", "100%. ", "0%. "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolsWorld tools;
        // Keeps lima alone, which is why the words below say 1 of 1.
        tools.pinned.resize(1);
        tools.world.downloader->fractions = c.fractions;
        AppModel& model = tools.world.make();
        tools.record(model);
        test::finish(model, AppModelAccess(model).installTools());
        const std::string words = SetupWords::downloading(tools.pinned[0], 1, 1);
        // The words appear once without a percentage before any report arrives. With no reports at
        // all this stays the one line for the download.
        std::vector<std::string> expected{"running: " + words};
        for (const std::string& percentage : c.percentages) {
            expected.push_back("running: " + percentage + words);
        }
        expected.push_back("running: " + SetupWords::installing(tools.pinned[0], 1, 1));
        expected.push_back("done: " + std::string(SetupWords::toolsDone));
        EXPECT_EQ(tools.toolsWords, expected);
    }
}

TEST(ToolsStepTest, AWrongChecksumInstallsNothingAndKeepsTheDownload) {
    ToolsWorld tools;
    // The tags are recorded before the pin changes below, so the other three tools still match and
    // colima is the one to fetch.
    tools.recordAll();
    const std::string before = test::readText(tools.world.paths().support() / "tools.json");
    // colima is pinned at a newer version whose digest the served file does not have.
    tools.pinned[1].version = "1.1";
    tools.pinned[1].sha256 = std::string(64, '0');
    AppModel& model = tools.world.make();
    try {
        test::finish(model, AppModelAccess(model).installTools());
        ADD_FAILURE() << "a wrong checksum was installed";
    } catch (const ToolInstallError& error) {
        EXPECT_EQ(error.kind(), ToolInstallError::Case::checksum);
    }
    // The record must keep colima's old tag, so that a later run finds the tool outdated again.
    EXPECT_EQ(test::readText(tools.world.paths().support() / "tools.json"), before);
    // recordAll() wrote no programs, so a file here could come from nothing but the refused
    // download.
    EXPECT_FALSE(fs::exists(tools.world.paths().toolsBin() / "colima"));
    EXPECT_TRUE(fs::exists(tools.world.paths().downloads() / "colima-v1"));
    EXPECT_TRUE(tools.world.appLog().empty());
}

// ---- the Linux machine ----

struct MachineWorld {
    // Members are built in this order and destroyed in reverse. The service is offline before the
    // world exists, and the world must come before mac, which is built from its home folder.
    ReleaseServiceOffline offline;
    ModelWorld world;
    test::StandInMac mac{world.home};
    // 2 cores, 6 GB of memory and 60 GB of disk. These numbers return in the step's words and in
    // the sentence for a failed creation.
    MachineSize planned{2, 6, 60};

    MachineWorld() {
        world.runner = std::make_shared<SystemRunner>();
        world.installRelease();
        DesiredState desired;
        desired.size = planned;
        desired.save(world.paths());
    }

    std::vector<std::string> colimaCalls() const {
        std::vector<std::string> lines;
        for (const test::Call& call : mac.calls()) {
            if (call.program == "colima") {
                lines.push_back(call.line());
            }
        }
        return lines;
    }

    // Writes a command the way a recorded call reads: the plain name colima, then the arguments
    // with one space between them. The command's own program is left out, so the comparison does
    // not depend on how it is named there.
    std::string line(const Command& command) const {
        std::string text = "colima";
        for (const std::string& argument : command.arguments) {
            text += " " + argument;
        }
        return text;
    }
};

TEST(MachineStepTest, AnExistingMachineIsOnlyStartedAndANewOneMadeWithThePlannedSize) {
    for (bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "the machine exists" : "no machine yet");
        MachineWorld w;
        if (exists) {
            // The size differs from the planned 2, 6 and 60, so the expected done text shows that
            // the step reports the planned size and not this one.
            w.mac.makeMachine(MachineSize{4, 8, 80}, false);
        }
        AppModel& model = w.world.make();
        // Drops the calls recorded so far, so that the count below covers the step alone.
        w.mac.clearCalls();
        // A size planned but never stored still reaches the machine and the stored state.
        DesiredState desired = model.desired();
        desired.size.reset();
        AppModelAccess(model).desired(desired);
        test::finish(model, AppModelAccess(model).makeMachine());

        Machine machine(w.world.paths(), thisMac());
        std::vector<std::string> calls = w.colimaCalls();
        // ASSERT ends the test on a wrong count, which keeps the indexing below inside the vector.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], w.line(exists ? machine.start() : machine.create(w.planned)));
        // After either start the step asks the machine which Mac folders it can see; this second
        // call is the check that the next test makes fail.
        EXPECT_EQ(calls[1], w.line(machine.listsMacFolders()));
        EXPECT_EQ(DesiredState::load(w.world.paths()).size, w.planned);
        EXPECT_EQ(model.desired().size, w.planned);
        EXPECT_EQ(model.steps().at(SetupStep::machine),
                  StepState::done("2 cores, 6 GB of memory, up to 60 GB of disk"));
        EXPECT_THAT(w.world.appLog(), Contains(exists ? "Starting the Linux machine: done"
                                                      : "Making the Linux machine: done"));
    }
}

TEST(MachineStepTest, EachFailureStopsTheStepWithItsSentence) {
    struct Case {
        const char* name;
        bool exists;
        std::optional<test::Fault> fault;
        bool macFoldersShown;
        std::string sentence;
    };
    // The first two cases break the same command, since both starting and making run colima start.
    // What picks the sentence is whether the machine existed before. In the third the start works
    // and the folder check stops the step.
    const Case cases[] = {
        {"start fails", true, test::Fault::fails("^colima start"), false,
         AppModel::machineNotStarted},
        {"making fails", false, test::Fault::fails("^colima start"), false,
         "The Linux machine could not be made. Check that this Mac has 60 GB of disk free and is "
         "online, then press Try again."},
        {"the machine sees /Users", true, std::nullopt, true,
         std::string(Machine::sharedFoldersSentence)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineWorld w;
        if (c.exists) {
            w.mac.makeMachine(w.planned, false);
        }
        if (c.fault) {
            w.mac.fault(*c.fault);
        }
        w.mac.showMacFolders(c.macFoldersShown);
        AppModel& model = w.world.make();
        DesiredState desired = model.desired();
        desired.size.reset();
        AppModelAccess(model).desired(desired);
        // The cleared size is saved to disk too, because MachineWorld stored the planned one.
        // Otherwise the check after the step would find that old value.
        desired.save(w.world.paths());
        try {
            test::finish(model, AppModelAccess(model).makeMachine());
            ADD_FAILURE() << "the step succeeded";
        } catch (const SetupError& error) {
            EXPECT_EQ(error.description(), c.sentence);
        }
        // The size is stored only by a step that succeeded.
        EXPECT_FALSE(DesiredState::load(w.world.paths()).size);
        // The log must end with this line, so nothing may be logged after the folders are found.
        if (c.macFoldersShown) {
            EXPECT_EQ(w.world.appLog().back(), AppModel::macFoldersLine);
        }
    }
}

TEST(MachineStepTest, AFailedListingCountsAsNotSeeingTheMacsFoldersAndStackEnvKeepsItsPort) {
    MachineWorld w;
    w.mac.makeMachine(w.planned, false);
    // Breaks the folder listing but not the start, so the step has to decide without an answer,
    // and it goes on.
    w.mac.fault(test::Fault::fails("^colima ssh", 255, "ssh: connect: connection refused"));
    // Written before make(), so the port is already in place when the model and the step read it.
    // The step must keep the line and not replace it with a default.
    w.world.home.write(fs::relative(w.world.paths().stackEnv(), w.world.home.path()),
                       "VESK_PORT=9000\nPOSTGRES_PASSWORD=kept\n");
    AppModel& model = w.world.make();
    test::finish(model, AppModelAccess(model).makeMachine());
    EXPECT_TRUE(model.steps().at(SetupStep::machine).settled());
    EXPECT_THAT(test::readText(w.world.paths().stackEnv()), HasSubstr("VESK_PORT=9000"));
    EXPECT_EQ(model.port(), 9000);
    // The stack file must be exactly the compose text of the current release.
    EXPECT_EQ(test::readText(w.world.paths().stackFile()),
              store(w.world.paths()).current()->compose);
}

TEST(MachineStepTest, WithoutATrustedReleaseTheMachineIsNotTouched) {
    // Built by hand because MachineWorld installs a release, which this test must do without.
    ReleaseServiceOffline offline;
    ModelWorld world;
    test::StandInMac mac(world.home);
    world.runner = std::make_shared<SystemRunner>();
    AppModel& model = world.make();
    mac.clearCalls();
    EXPECT_THROW(test::finish(model, AppModelAccess(model).makeMachine()), SetupError);
    // The missing release has to be found before any program runs, so not even a harmless query is
    // allowed.
    EXPECT_TRUE(mac.calls().empty());
}

} // namespace
} // namespace vesk
