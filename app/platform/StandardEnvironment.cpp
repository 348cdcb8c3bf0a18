#include "app/platform/StandardEnvironment.h"

#include "app/platform/DesktopLayers.h"
#include "core/platform/HostProbe.h"

namespace vesk {

AppEnvironment standardAppEnvironment() {
    auto runner = std::make_shared<SystemRunner>();
    AppEnvironment environment{Paths::current()};
    environment.runner = runner;
    environment.clock = std::make_shared<RealModelClock>();
    environment.admin = std::make_shared<PkexecAdminScriptRunner>(runner);
    environment.macFacts = std::make_shared<LinuxMacFacts>();
    environment.appUpdater = std::make_shared<UnconfiguredAppUpdater>();
    environment.urlOpener = std::make_shared<XdgUrlOpener>(runner);
    environment.mailComposer = std::make_shared<XdgMailComposer>(runner);
    environment.fileRevealer = std::make_shared<DesktopFileRevealer>(runner);
    environment.bundle = std::make_shared<LinuxAppBundle>(
        HostProbe::executablePath().value_or(std::filesystem::path()),
        LinuxAppBundle::builtInReleaseDocument());
    environment.bootItemFile = Paths::daemonPlist();
    environment.userName = HostProbe::userName().value_or("");
    return environment;
}

} // namespace vesk
