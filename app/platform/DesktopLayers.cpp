#include "app/platform/DesktopLayers.h"

#include "core/foundation/Http.h"
#include "core/foundation/Paths.h"
#include "core/host/MacChip.h"
#include "core/platform/HostProbe.h"
#include "core/platform/KernelSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace vesk {

namespace {

constexpr double desktopTimeout = 30;

} // namespace

bool XdgUrlOpener::allowed(const std::string& address) {
    std::optional<UrlParts> parts = parseUrl(address);
    return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

bool XdgUrlOpener::open(const std::string& address) {
    if (!allowed(address)) {
        return false;
    }
    return runner_->run(Command("/usr/bin/xdg-open", {address}, {}, desktopTimeout)).ok();
}

bool XdgMailComposer::compose(const MailDraft& draft) {
    std::vector<std::string> arguments{"--utf8", "--subject", draft.subject, "--body", draft.body};
    if (!draft.attachment.empty()) {
        arguments.push_back("--attach");
        arguments.push_back(draft.attachment.string());
    }
    // The address last, after "--"-free options: xdg-email takes it as a mailto address.
    arguments.push_back(draft.to);
    return runner_->run(Command("/usr/bin/xdg-email", arguments, {}, desktopTimeout)).ok();
}

bool DesktopFileRevealer::sessionBusShowItems(const std::string& fileURL) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QString::fromStdString(fileURL)} << QString();
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool DesktopFileRevealer::reveal(const std::filesystem::path& file) {
    QString url = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(
        QUrl::FullyEncoded);
    if (showItems_ && showItems_(url.toStdString())) {
        return true;
    }
    return runner_->run(Command("/usr/bin/xdg-open", {file.parent_path().string()}, {},
                                desktopTimeout))
        .ok();
}

AdminOutcome PkexecAdminScriptRunner::run(const std::string& script, const std::string&) {
    // The person may take their time over the prompt; the script itself is short.
    CommandResult result =
        runner_->run(Command("/usr/bin/pkexec", {"/bin/sh", "-c", script}, {}, 600));
    if (result.ok()) {
        return AdminOutcome::ok();
    }
    // pkexec's own status when the person dismissed the prompt or was not authorised.
    if (result.status == 126 && !result.timedOut) {
        return AdminOutcome::cancelled();
    }
    std::string message = result.error;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    return AdminOutcome::refused(message);
}

HostFacts LinuxMacFacts::read(ProcessRunner&) {
    HostFacts facts;
    if (auto version = HostProbe::macOSVersion()) {
        facts.macOSMajor = version->major;
        facts.macOSMinor = version->minor;
    }
    facts.appleSilicon = thisMac() == MacChip::appleSilicon;
    facts.virtualizationAvailable = KernelSettings::readsOne("kern.hv_support");
    facts.memoryBytes = HostProbe::physicalMemory().value_or(0);
    facts.cpuCount = HostProbe::processorCount().value_or(0);
    facts.freeDiskBytes = HostProbe::freeDisk(Paths::current().home()).value_or(0);
    if (auto program = HostProbe::executablePath()) {
        facts.appPath = program->string();
    }
    facts.userName = HostProbe::userName().value_or("");
    return facts;
}

std::vector<LocalAddress::Interface> LinuxMacFacts::interfaces() {
    std::vector<LocalAddress::Interface> found;
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return found;
    }
    for (struct ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            found.push_back({item->ifa_name, text});
        }
    }
    ::freeifaddrs(list);
    return found;
}

LinuxAppBundle::LinuxAppBundle(std::filesystem::path appProgram,
                               std::optional<std::filesystem::path> releaseDocument)
    : appProgram_(std::move(appProgram)), releaseDocument_(std::move(releaseDocument)) {}

std::filesystem::path LinuxAppBundle::hostdPath() const {
    return appProgram_.parent_path() / "vesk-hostd";
}

std::optional<std::filesystem::path> LinuxAppBundle::builtInReleaseDocument() {
    std::filesystem::path document = VESK_BUNDLED_RELEASE;
    if (document.empty()) {
        return std::nullopt;
    }
    return document;
}

} // namespace vesk
