/*
 * Carries out desktop actions on Linux and collects facts about the computer. Web addresses, mail
 * drafts, folders and root scripts go as arguments to outside programs through a ProcessRunner,
 * and the result becomes a bool or an AdminOutcome. Showing a file first asks the file manager
 * over D-Bus, and a terminal is started detached through QProcess. LinuxMacFacts turns program
 * output and system probes into one HostFacts, and StoredMacFacts lays values from a JSON file
 * over the facts of the reader it wraps.
 */
#include "app/platform/DesktopLayers.h"

#include "core/foundation/Files.h"
#include "core/foundation/Http.h"
#include "core/foundation/Json.h"
#include "core/foundation/Paths.h"
#include "core/foundation/Text.h"
#include "core/host/HostCheck.h"
#include "core/platform/HostProbe.h"
#include "core/platform/KernelSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <type_traits>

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
    // ShowItems takes a list of addresses and a startup id. The id has to be sent even when there
    // is none, because the arguments must match the method's signature.
    call << QStringList{QString::fromStdString(fileURL)} << QString();
    // Blocks the calling thread for up to 5000 milliseconds. An error reply or no reply in that
    // time has another message type, so it counts as false and reveal() falls back to opening the
    // folder.
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool DesktopFileRevealer::reveal(const std::filesystem::path& file) {
    QString url = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(
        QUrl::FullyEncoded);
    // The function is tested first because calling an empty std::function throws; without one, the
    // folder is opened straight away.
    if (showItems_ && showItems_(url.toStdString())) {
        return true;
    }
    return runner_->run(Command("/usr/bin/xdg-open", {file.parent_path().string()}, {},
                                desktopTimeout))
        .ok();
}

AdminOutcome PkexecAdminScriptRunner::run(const std::string& script, const std::string&) {
    // Held until the command ends, the wait for the password included, so a second caller blocks
    // here and its prompt appears only after the first is settled.
    std::lock_guard<std::mutex> turn(oneAtATime_);
    CommandResult result =
        runner_->run(Command(pkexec_, {"/bin/sh", "-c", script}, {}, timeout));
    if (result.ok()) {
        return AdminOutcome::ok();
    }
    // pkexec's own status when the person dismissed the prompt or was not authorised.
    if (result.status == 126 && !result.timedOut) {
        return AdminOutcome::cancelled();
    }
    // Every other failure, a timeout with status 126 included, ends here with the program's error
    // text as the reason.
    return AdminOutcome::refused(Text::trim(result.error));
}

void LinuxTerminalOpener::open(const std::filesystem::path& script, Done done) {
    QProcess process;
    process.setProgram(QString::fromStdString(program_.string()));
    process.setArguments({"-e", QString::fromStdString(script.string())});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    // Success means only that the program was started. The callback runs before open() returns,
    // with nothing on success and Qt's error text on failure.
    if (process.startDetached(&pid)) {
        done(std::nullopt);
    } else {
        done(process.errorString().toStdString());
    }
}

// Runs the programs one after another on the calling thread: seven runs of at most commandTimeout
// (10) each can add up to 70 when all of them hang.
HostFacts LinuxMacFacts::read(ProcessRunner& runner) {
    HostFacts facts;
    if (auto version = HostProbe::macOSVersion()) {
        facts.macOSMajor = version->major;
        facts.macOSMinor = version->minor;
    }
    std::optional<std::uint64_t> free = HostProbe::freeDisk(home_);

    // Only what the programs print counts; a missing, failing or hanging one prints little or
    // nothing, and the readers make that an unknown fact.
    auto output = [&runner](const char* program, std::vector<std::string> arguments) {
        return runner.run(Command(program, std::move(arguments), {}, commandTimeout)).output;
    };
    const std::string pmset = output("/usr/bin/pmset", {"-g"});
    const std::string batt = output("/usr/bin/pmset", {"-g", "batt"});
    const std::string smartBattery = output("/usr/sbin/ioreg", {"-rc", "AppleSmartBattery"});
    const std::string fileVault = output("/usr/bin/fdesetup", {"status"});
    const std::string disabled = output("/bin/launchctl", {"print-disabled", "system"});
    const std::string custom = output("/usr/bin/pmset", {"-g", "custom"});
    const std::string assertions = output("/usr/bin/pmset", {"-g", "assertions"});

    facts.restartsAfterPowerFailure = HostCheck::parsePmset(pmset).autorestart;
    facts.sleep = HostCheck::parseSleep(custom, batt, assertions, pmset);
    facts.appleSilicon = KernelSettings::readsOne("hw.optional.arm64");
    facts.virtualizationAvailable = KernelSettings::readsOne("kern.hv_support");
    // A probe without an answer leaves 0 in these numbers, so a reader of the facts cannot tell it
    // from a real 0.
    facts.memoryBytes = HostProbe::physicalMemory().value_or(0);
    facts.cpuCount = HostProbe::processorCount().value_or(0);
    facts.freeDiskBytes = free.value_or(0);
    facts.fileVaultOn = HostCheck::parseFileVault(fileVault);
    facts.isLaptop = HostCheck::isLaptop(batt, smartBattery);
    facts.remoteLoginOn = HostCheck::parseRemoteLogin(disabled);
    if (auto program = HostProbe::executablePath()) {
        facts.appPath = program->string();
    }
    facts.userName = HostProbe::userName().value_or("");
    return facts;
}

std::vector<LocalAddress::Interface> LinuxMacFacts::interfaces() {
    std::vector<LocalAddress::Interface> found;
    struct ifaddrs* list = nullptr;
    // On success the list belongs to this function. The loop skips items with continue rather than
    // returning, so that freeifaddrs() below is reached.
    if (::getifaddrs(&list) != 0) {
        return found;
    }
    for (struct ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before its family is
        // read. Skipping other families also makes the sockaddr_in size below right.
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char host[NI_MAXHOST] = {};
        if (::getnameinfo(item->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) != 0) {
            continue;
        }
        found.push_back({item->ifa_name != nullptr ? item->ifa_name : "", host});
    }
    ::freeifaddrs(list);
    return found;
}

// Edits a copy and keeps the facts as the wrapped reader gave them. If either JSON reader ends up
// not ok, those untouched facts are returned, so the file is taken as a whole or not at all.
HostFacts StoredMacFacts::read(ProcessRunner& runner) {
    HostFacts facts = system_->read(runner);
    std::optional<std::string> text = Files::read(file_);
    std::optional<json> stored = text ? parseJson(*text) : std::nullopt;
    if (!stored || !stored->is_object()) {
        return facts;
    }
    JsonReader in(*stored);
    HostFacts read = facts;
    auto integer = [&in](const char* key, auto& field) {
        if (auto value = in.optInteger(key)) {
            field = static_cast<std::remove_reference_t<decltype(field)>>(*value);
        }
    };
    auto flag = [&in](const char* key, bool& field) { field = in.optBoolean(key).value_or(field); };
    // Unlike flag, a key that is present overwrites the field even when no boolean comes out, so a
    // known fact can become unknown again. An absent key leaves it alone.
    auto maybe = [&in](const char* key, std::optional<bool>& field) {
        if (in.has(key)) {
            field = in.optBoolean(key);
        }
    };
    integer("macOSMajor", read.macOSMajor);
    integer("macOSMinor", read.macOSMinor);
    flag("appleSilicon", read.appleSilicon);
    flag("virtualizationAvailable", read.virtualizationAvailable);
    integer("memoryBytes", read.memoryBytes);
    integer("cpuCount", read.cpuCount);
    integer("freeDiskBytes", read.freeDiskBytes);
    maybe("fileVaultOn", read.fileVaultOn);
    maybe("restartsAfterPowerFailure", read.restartsAfterPowerFailure);
    maybe("isLaptop", read.isLaptop);
    maybe("remoteLoginOn", read.remoteLoginOn);
    read.appPath = in.optString("appPath").value_or(read.appPath);
    read.userName = in.optString("userName").value_or(read.userName);
    if (std::optional<json> sleep = in.optObject("sleep")) {
        JsonReader s(*sleep);
        SleepFacts& into = read.sleep;
        into.hasBattery = s.optBoolean("hasBattery").value_or(into.hasBattery);
        into.onBattery = s.optBoolean("onBattery").value_or(into.onBattery);
        into.acKeptAwake = s.optBoolean("acKeptAwake").value_or(into.acKeptAwake);
        into.sleepDisabled = s.optBoolean("sleepDisabled").value_or(into.sleepDisabled);
        if (s.has("acSleepMinutes")) {
            into.acSleepMinutes = s.optInteger("acSleepMinutes");
        }
        if (s.has("batterySleepMinutes")) {
            into.batterySleepMinutes = s.optInteger("batterySleepMinutes");
        }
        if (s.has("currentSleepMinutes")) {
            into.currentSleepMinutes = s.optInteger("currentSleepMinutes");
        }
        into.heldAwakeBy = s.optStrings("heldAwakeBy").value_or(into.heldAwakeBy);
        // The nested reader keeps its own state, so the check on the outer one at the end would
        // not notice a bad value inside sleep.
        if (!s.ok()) {
            return facts;
        }
    }
    return in.ok() ? read : facts;
}

LinuxAppBundle::LinuxAppBundle(std::filesystem::path appProgram,
                               std::optional<std::filesystem::path> releaseDocument)
    : appProgram_(std::move(appProgram)), releaseDocument_(std::move(releaseDocument)) {}

std::filesystem::path LinuxAppBundle::hostdPath() const {
    return appProgram_.parent_path() / "vesk-hostd";
}

std::string LinuxAppBundle::updateFeed() const {
    return VESK_UPDATE_FEED;
}

std::string LinuxAppBundle::updateKey() const {
    return VESK_UPDATE_KEY;
}

// An empty path from the build becomes an absent value, so callers have one case to test.
std::optional<std::filesystem::path> LinuxAppBundle::builtInReleaseDocument() {
    std::filesystem::path document = VESK_BUNDLED_RELEASE;
    if (document.empty()) {
        return std::nullopt;
    }
    return document;
}

} // namespace vesk
