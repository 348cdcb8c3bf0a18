#pragma once

#include "app/model/ModelClock.h"
#include "app/platform/AdminScriptRunner.h"
#include "app/platform/AppBundle.h"
#include "app/platform/AppUpdater.h"
#include "app/platform/Downloader.h"
#include "app/platform/FileRevealer.h"
#include "app/platform/MacFactsReader.h"
#include "app/platform/MailComposer.h"
#include "app/platform/TerminalOpener.h"
#include "app/platform/UrlOpener.h"
#include "core/foundation/Http.h"
#include "core/foundation/Paths.h"
#include "core/foundation/ProcessRunner.h"
#include "core/host/Tools.h"
#include "core/stack/RegistryAccess.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Everything the model reaches outside itself. The app's own comes from
// standardAppEnvironment() (app/platform); tests give a temporary home, a scripted runner or the
// stand-in Mac, the fake clock and fakes of the desktop layers. Shared pointers, because work
// handed to a worker keeps what it uses alive until it ends.
struct AppEnvironment {
    Paths paths;
    std::shared_ptr<ProcessRunner> runner;
    std::shared_ptr<ModelClock> clock;
    std::shared_ptr<AdminScriptRunner> admin;
    std::shared_ptr<MacFactsReader> macFacts;
    std::shared_ptr<Downloader> downloader;
    std::shared_ptr<AppUpdater> appUpdater;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<MailComposer> mailComposer;
    std::shared_ptr<FileRevealer> fileRevealer;
    std::shared_ptr<AppBundle> bundle;
    std::shared_ptr<TerminalOpener> terminalOpener;
    // The person's own runtime folder (XDG_RUNTIME_DIR), where terminal scripts go when it is a
    // folder of theirs; else they go to the support folder.
    std::optional<std::filesystem::path> runtimeFolder;
    // The start-at-boot item's property list.
    std::filesystem::path bootItemFile = Paths::daemonPlist();
    // The login name of the person running the app, as the start-at-boot item runs vesk-hostd.
    std::string userName;
    // Which pinned tool downloads to fetch for the installed tags (tools.json); none means the
    // pinned list of this computer's chip.
    std::function<std::vector<ToolDownload>(const std::map<std::string, std::string>& installed)>
        outdatedTools;
    // The look whether the public relay answers, before Open Vesk sends the person there; runs on
    // a worker. Empty: httpSend.
    std::function<HttpResponse(const HttpRequest&)> healthGet;
    // The anonymous request that asks the registry whether the stack's images are public; runs on
    // a worker. Empty: RegistryAccess::anonymousGet.
    RegistryAccess::Get registryGet;
    // Set when the app runs as one of its tool modes (measuring or drawing its own screens): the
    // look still reads everything but acts on nothing, so a tool mode never starts, updates or
    // saves the person's Vesk.
    bool toolMode = false;
};

} // namespace vesk
