// The support report: what the person sees and what the system knows, secrets taken out, written
// into the logs folder and offered as a mail or shown in the file manager.
#include "app/model/AppModel.h"

#include "core/setup/FirstRun.h"
#include "core/stack/Stack.h"
#include "core/supervision/KnownSecrets.h"
#include "core/supervision/SupportReport.h"

#include <unistd.h>

#include <sys/stat.h>

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr const char* mailSubject = "Vesk for Mac needs help";
constexpr const char* mailBody =
    "Hello, Vesk for Mac stopped while setting up. Its report is attached.\n";
constexpr const char* notWritten = "The report could not be written: ";
constexpr const char* wroteLine = "Wrote a support report to ";
// The two limits handed to tail() when the logs go into the report: the app's own log may take up
// twice as much as the watcher's.
constexpr std::int64_t appLogBytes = 60000;
constexpr std::int64_t daemonLogBytes = 30000;

// The shift by 30 divides by 1073741824 and drops the remainder: 17179869184 bytes gives "16 GB",
// and anything below one such unit gives "0 GB".
std::string wholeGiB(std::uint64_t bytes) {
    return std::to_string(bytes >> 30) + " GB";
}

// With the error code overload a missing or unreadable path gives false instead of an exception.
// is_regular_file() follows links, so a link to a program counts as one.
bool isExecutableFile(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

} // namespace

// Fields of the model are read here, between the waits, while slow work goes through runOff() in
// lambdas that capture copies and shared pointers instead of this. The sections are gathered
// first, then the secrets, and only then is the report made. Each way out sets supportNote_:
// writing failed, a mail was composed, or the file was offered in the Finder.
QCoro::Task<> AppModel::sendToSupport() {
    const Paths paths = env_.paths;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    std::shared_ptr<MacFactsReader> reader = env_.macFacts;
    // Without a reader the facts are default values, so a report still comes out.
    auto factsWork = [reader, runner] { return reader ? reader->read(*runner) : HostFacts(); };
    HostFacts facts = co_await runOff(std::move(factsWork));

    std::vector<SupportReport::Section> sections;

    std::string stepLines;
    // Steps appear in the order of allSetupSteps, whatever order steps_ holds them in. A step with
    // no entry is reported as waiting, and find() keeps this lookup from adding one to the map.
    for (SetupStep step : allSetupSteps) {
        auto entry = steps_.find(step);
        if (!stepLines.empty()) {
            stepLines += "\n";
        }
        stepLines += std::string(title(step)) + ": " +
                     words(entry != steps_.end() ? entry->second : StepState::waiting());
    }
    if (lastError_) {
        stepLines += "\nLast problem: " + *lastError_;
    }
    sections.emplace_back("What the setup window says", stepLines);

    sections.emplace_back("Versions", std::string("Vesk for Mac ") + AppInfo::version + "\nVesk " +
                                          (release_ ? release_->name() : "no release yet") +
                                          "\nmacOS " + std::to_string(facts.macOSMajor) + "." +
                                          std::to_string(facts.macOSMinor));

    // The text ends with a line break so that the first check starts on its own line when
    // checkLines is joined on below.
    std::string mac = std::string("Chip: ") +
                      (facts.appleSilicon ? "Apple silicon (arm64)" : "Intel (x86_64)") +
                      "\nVirtualization: " + (facts.virtualizationAvailable ? "true" : "false") +
                      "\nMemory: " + wholeGiB(facts.memoryBytes) +
                      "\nCores: " + std::to_string(facts.cpuCount) +
                      "\nFree disk: " + wholeGiB(facts.freeDiskBytes) + "\n";
    std::string checkLines;
    for (const CheckResult& check : checks_) {
        if (!checkLines.empty()) {
            checkLines += "\n";
        }
        checkLines += std::string(CheckResult::rawValue(check.level)) + ": " + check.title;
    }
    sections.emplace_back("This Mac", mac + checkLines);

    sections.emplace_back("Vesk for Mac's log", tail(paths.appLog(), appLogBytes));
    sections.emplace_back("The start-at-boot watcher's log",
                          tail(paths.daemonLog(), daemonLogBytes));

    // Secrets the report must not carry, in whatever form a log shows them: those stored in the
    // support folder, and the first-run code. The code this model holds goes in whether or not
    // the stack can give it again now: a report is often made just after the core has stopped.
    const std::optional<std::string> heldCode = setupCode_;
    auto secretsWork = [paths] { return KnownSecrets::read(paths); };
    KnownSecrets known = co_await runOff(std::move(secretsWork));
    // This copy was taken before the wait above. While the coroutine is suspended, setupCall() can
    // reset or replace setupCode_, so the earlier code and the present one are both added.
    if (heldCode) {
        known.add(*heldCode);
    }
    if (setupCode_) {
        known.add(*setupCode_);
    }

    // Without the own tools there is no machine to ask, and nothing is run.
    if (isExecutableFile(paths.tool("colima"))) {
        // The commands run one after another, each awaited before the next. A failing command does
        // not end the loop: its output and error text become its section.
        for (const auto& [commandTitle, command] : SupportReport::commands(paths)) {
            CommandResult result = co_await runCommand(command);
            std::string text = result.output;
            if (!result.error.empty()) {
                text += "\n" + result.error;
            }
            sections.emplace_back(commandTitle, std::move(text));
        }
        // The stack is asked for its code once more, since this model may never have read it or
        // may hold an older one. The output serves the list of secrets alone and is not made into
        // a section.
        CommandResult code = co_await runCommand(Stack(paths).firstRunCode());
        if (code.ok()) {
            if (std::optional<std::string> firstRunCode = FirstRun::code(code.output)) {
                known.add(*firstRunCode);
            }
        }
    }

    // Read once, so that the report's text and the file written for it are given the same moment.
    const double at = env_.clock->now();
    // The lambda copies sections and known at this point, so a secret or section added further
    // down would not reach the report.
    auto writeWork = [paths, at, sections, known]() -> std::pair<fs::path, std::string> {
        // A failure is turned into a value here: an empty path with the reason beside it. Success
        // is the file's path with an empty reason, which is why the caller tests the path.
        try {
            const std::string report =
                SupportReport::make(sections, at, SupportReport::sectionLimit, known);
            return {SupportReport::write(paths, at, report), std::string()};
        } catch (const std::exception& error) {
            return {fs::path(), error.what()};
        }
    };
    auto [file, problem] = co_await runOff(std::move(writeWork));
    if (file.empty()) {
        set(supportNote_, std::optional<std::string>(notWritten + problem),
            &AppModel::supportNoteChanged);
        co_return;
    }
    // Logged after the report is written, so this line is not part of the report it speaks of.
    append(wroteLine + file.string(), paths.appLog());

    const std::string address = supportAddress();
    std::shared_ptr<MailComposer> composer = env_.mailComposer;
    MailDraft draft{address, mailSubject, mailBody, file};
    // A missing composer and one that answers false are treated alike: both lead on to showing the
    // file instead.
    auto mailWork = [composer, draft] { return composer && composer->compose(draft); };
    if (co_await runOff(std::move(mailWork))) {
        set(supportNote_,
            std::optional<std::string>("A new email to " + address +
                                       " has the report attached. Press Send in Mail."),
            &AppModel::supportNoteChanged);
        co_return;
    }
    std::shared_ptr<FileRevealer> revealer = env_.fileRevealer;
    auto revealWork = [revealer, file] { return revealer && revealer->reveal(file); };
    co_await runOff(std::move(revealWork));
    set(supportNote_,
        std::optional<std::string>("The report is in the Finder window that opened. Email that "
                                   "file to " +
                                   address + "."),
        &AppModel::supportNoteChanged);
}

} // namespace vesk
