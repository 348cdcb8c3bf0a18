#include "app/platform/StandardEnvironment.h"

#include "app/platform/DesktopLayers.h"
#include "app/platform/HttpDownloader.h"
#include "core/foundation/BuildSettings.h"
#include "core/platform/HostProbe.h"

#include <cstdlib>

namespace vesk {

AppEnvironment standardAppEnvironment() {
    auto runner = std::make_shared<SystemRunner>();
    AppEnvironment environment{Paths::current()};
    environment.runner = runner;
    environment.clock = std::make_shared<RealModelClock>();
    environment.admin = std::make_shared<PkexecAdminScriptRunner>(runner);
    environment.macFacts = std::make_shared<LinuxMacFacts>(environment.paths.home());
    // A test build run by hand takes a Mac's facts from a file, so that setup gets past the checks
    // on a computer that is no Mac. A release build never does.
    if constexpr (BuildSettings::testBuild) {
        if (const char* stored = std::getenv("VESK_TEST_FACTS"); stored != nullptr && *stored) {
            environment.macFacts =
                std::make_shared<StoredMacFacts>(stored, environment.macFacts);
        }
    }
    environment.downloader = std::make_shared<HttpDownloader>();
    environment.urlOpener = std::make_shared<XdgUrlOpener>(runner);
    environment.mailComposer = std::make_shared<XdgMailComposer>(runner);
    environment.fileRevealer = std::make_shared<DesktopFileRevealer>(runner);
    environment.bundle = std::make_shared<LinuxAppBundle>(
        HostProbe::executablePath().value_or(std::filesystem::path()),
        LinuxAppBundle::builtInReleaseDocument());
    // No self-update framework on Linux: the updater is there, and not configured.
    environment.appUpdater =
        std::make_shared<BackendAppUpdater>(environment.paths, *environment.bundle, nullptr);
    environment.terminalOpener = std::make_shared<LinuxTerminalOpener>();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        environment.runtimeFolder = std::filesystem::path(runtime);
    }
    environment.bootItemFile = Paths::daemonPlist();
    environment.userName = HostProbe::userName().value_or("");
    return environment;
}

} // namespace vesk
