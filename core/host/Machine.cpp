#include "core/host/Machine.h"

#include "core/foundation/Json.h"
#include "core/foundation/Text.h"

#include <cmath>
#include <limits>
#include <system_error>

namespace vesk {

namespace {

constexpr double bytesPerGiB = 1024.0 * 1024.0 * 1024.0;

// Colima reports memory and disk in bytes; an older report gave GiB. No machine has 1024 bytes.
std::optional<double> gibibytes(const json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double number = value.get<double>();
    return number > 1024 ? number / bytesPerGiB : number;
}

std::optional<std::int64_t> wholeNumber(const json& value) {
    // Unsigned first: the JSON library counts an unsigned number as an integer too.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // Only values that a 64-bit integer holds exactly; 2^63 itself does not fit.
        if (!std::isfinite(number) || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

const json* member(const json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

Command Machine::colima(std::vector<std::string> arguments, double timeout) const {
    arguments.emplace_back("--profile");
    arguments.emplace_back(Paths::profile);
    return Command(paths.tool("colima"), std::move(arguments), paths.toolEnvironment(), timeout);
}

Command Machine::status() const {
    return colima({"status", "--json"}, statusTimeout);
}

Command Machine::start() const {
    return colima({"start", "--activate=false"}, startTimeout);
}

Command Machine::stop() const {
    return colima({"stop"}, stopTimeout);
}

Command Machine::create(const MachineSize& size) const {
    return colima({"start", "--vm-type", "vz", "--arch", std::string(machineArch(chip)),
                   "--runtime", "docker", "--cpu", std::to_string(size.cpus), "--memory",
                   std::to_string(size.memoryGiB), "--disk", std::to_string(size.diskGiB),
                   "--mount", "none", "--ssh-config=false", "--activate=false", "--save-config"},
                  createTimeout);
}

Command Machine::resize(const MachineSize& size) const {
    return colima({"start", "--cpu", std::to_string(size.cpus), "--memory",
                   std::to_string(size.memoryGiB), "--disk", std::to_string(size.diskGiB),
                   "--activate=false", "--save-config"},
                  resizeTimeout);
}

Command Machine::listsMacFolders() const {
    // The profile goes before "--": everything after it is the command run inside the machine.
    return Command(paths.tool("colima"), {"ssh", "--profile", Paths::profile, "--", "ls", "/Users"},
                   paths.toolEnvironment(), listTimeout);
}

bool Machine::exists() const {
    std::error_code error;
    const auto instance = paths.colimaHome() / "_lima" / (std::string("colima-") + Paths::profile);
    return std::filesystem::exists(instance, error);
}

Machine::Status Machine::parseStatus(const CommandResult& result) {
    Status status;
    if (!result.ok()) {
        return status;
    }
    const auto parsed = parseJson(Text::decodeUtf8(result.output));
    if (!parsed || !parsed->is_object()) {
        return status;
    }
    const json& object = *parsed;
    status.running = true;
    if (const json* cpu = member(object, "cpu")) {
        status.cpus = wholeNumber(*cpu);
    }
    if (const json* memory = member(object, "memory")) {
        status.memoryGiB = gibibytes(*memory);
    }
    if (const json* disk = member(object, "disk")) {
        status.diskGiB = gibibytes(*disk);
    }
    if (const json* socket = member(object, "docker_socket"); socket && socket->is_string()) {
        status.socket = socket->get<std::string>();
    }
    return status;
}

std::optional<std::string> Machine::sharedFolders(const CommandResult& result) {
    // A failed listing means /Users is not there, which is what the machine should be like.
    if (!result.ok()) {
        return std::nullopt;
    }
    if (Text::trim(result.output).empty()) {
        return std::nullopt;
    }
    return std::string(sharedFoldersSentence);
}

} // namespace vesk
