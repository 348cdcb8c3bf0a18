// A service that builds its own image: the build stays inside the stack folder, sets only the
// policy's build keys, and builds on the release's base image only.
//
// Dockerfiles are read the way the builder reads them: a leading byte-order mark is dropped, a
// line that ends in a backslash goes on in the next line (comment and empty lines in between are
// skipped), the instruction is the first word after white space, the lines of a here-document
// (RUN, COPY or ADD with <<NAME) are no instructions, and the "--" flags at the start of an
// instruction's arguments are read with their quotes and escapes undone. Reading them line by line
// or word by word instead would let "FR\" and "OM elsewhere" on two lines, or "--fr\om=", pass for
// something else, and a here-document's lines could name stages that the builder never sees or run
// on into the next instruction.

#include "core/stack/StackPolicy.h"
#include "core/stack/StackPolicyRules.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace vesk::StackPolicy {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr const char* baseVariable = "VESK_BASE_IMAGE";

bool isWordSpace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::string current;
    for (char c : Text::trim(line)) {
        if (isWordSpace(c)) {
            if (!current.empty()) {
                out.push_back(std::move(current));
                current.clear();
            }
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    return line;
}

// Without a continuation backslash (and the blanks after it) at its end; tells whether it had one.
bool cutContinuation(std::string& line) {
    size_t end = line.find_last_not_of(" \t");
    if (end == std::string::npos || line[end] != '\\') {
        return false;
    }
    line.erase(end);
    return true;
}

struct HereDocument {
    std::string name;
    bool tabsBeforeEnd = false; // <<-NAME: the end line may begin with tabs
};

// The raw words of an instruction line as the builder's shell lexer splits it before it looks for
// here-documents: quotes and escapes stay in the word, and blanks right after "<<" belong to it.
// Only blanks and tabs part words here; the caller refuses lines with other white space. Absent
// when a quote is not closed.
std::optional<std::vector<std::string>> shellWords(std::string_view line) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false;
    auto end = [&] {
        if (inWord) {
            out.push_back(std::move(word));
            word.clear();
            inWord = false;
        }
    };
    for (size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (c == ' ' || c == '\t') {
            end();
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const size_t close = line.find('\'', at + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            word.append(line.substr(at, close - at + 1));
            at = close;
        } else if (c == '"') {
            size_t close = at + 1;
            while (close < line.size() && line[close] != '"') {
                close += line[close] == '\\' ? 2 : 1;
            }
            if (close >= line.size()) {
                return std::nullopt;
            }
            word.append(line.substr(at, close - at + 1));
            at = close;
        } else if (c == '\\') {
            word.append(line.substr(at, 2));
            ++at;
        } else if (c == '<' && at + 1 < line.size() && line[at + 1] == '<') {
            word += "<<";
            ++at;
            while (at + 1 < line.size() && (line[at + 1] == ' ' || line[at + 1] == '\t')) {
                word += line[++at];
            }
        } else {
            word += c;
        }
    }
    end();
    return out;
}

// The here-documents that an instruction opens, in order. Absent when the line holds "<<" in a
// way that this check does not follow exactly as the builder does (inside quotes, with a variable
// or an escape in the name, in a JSON list): such a Dockerfile is refused rather than guessed at.
std::optional<std::vector<HereDocument>> hereDocuments(const std::string& line) {
    std::vector<HereDocument> documents;
    const auto instruction = words(line);
    if (instruction.empty() || line.find("<<") == std::string::npos) {
        return documents;
    }
    std::string keyword = upper(instruction.front());
    if (keyword == "ONBUILD" && instruction.size() > 1) {
        keyword = upper(instruction[1]);
    }
    if (keyword != "RUN" && keyword != "COPY" && keyword != "ADD") {
        return documents;
    }
    // Which other characters part words for the builder (form feeds, the spaces of Unicode) is
    // not certain enough to find the documents' lines by; nor is a variable's default.
    const bool otherSpace = std::any_of(line.begin(), line.end(), [](char c) {
        return c == '\v' || c == '\f' || c == '\r' || static_cast<unsigned char>(c) >= 0x80;
    });
    const auto shell = shellWords(line);
    if (!shell || otherSpace || line.find("${") != std::string::npos) {
        return std::nullopt;
    }
    auto isNameCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    };
    for (const auto& word : *shell) {
        if (word.find("<<") == std::string::npos) {
            continue;
        }
        // [digits]<<[-][blanks]NAME, 'NAME' or "NAME"
        size_t at = 0;
        while (at < word.size() && std::isdigit(static_cast<unsigned char>(word[at]))) {
            ++at;
        }
        if (word.compare(at, 2, "<<") != 0) {
            return std::nullopt;
        }
        at += 2;
        HereDocument document;
        if (at < word.size() && word[at] == '-') {
            document.tabsBeforeEnd = true;
            ++at;
        }
        while (at < word.size() && (word[at] == ' ' || word[at] == '\t')) {
            ++at;
        }
        std::string name = word.substr(at);
        if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"') &&
            name.back() == name.front()) {
            name = name.substr(1, name.size() - 2);
        }
        if (name.empty() || !std::all_of(name.begin(), name.end(), isNameCharacter)) {
            return std::nullopt;
        }
        document.name = std::move(name);
        documents.push_back(std::move(document));
    }
    return documents;
}

// The instructions of a Dockerfile, one per entry, with comment lines kept as entries of their own
// (parser directives live in them).
struct Instructions {
    std::vector<std::string> lines;
    // A line opens here-documents in a way this check cannot follow.
    bool unreadableHereDocument = false;
};

Instructions logicalLines(std::string_view text) {
    if (Text::startsWith(text, "\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    const auto physical = Text::split(text, '\n', true);
    Instructions out;
    size_t at = 0;
    while (at < physical.size()) {
        std::string line = withoutLineEnd(physical[at++]);
        if (Text::startsWith(Text::trim(line), "#")) {
            out.lines.push_back(line);
            continue;
        }
        bool goesOn = cutContinuation(line);
        while (goesOn && at < physical.size()) {
            std::string next = withoutLineEnd(physical[at++]);
            const std::string trimmed = Text::trim(next);
            if (trimmed.empty() || Text::startsWith(trimmed, "#")) {
                continue;
            }
            goesOn = cutContinuation(next);
            line += next;
        }
        const auto documents = hereDocuments(line);
        out.lines.push_back(std::move(line));
        if (!documents) {
            out.unreadableHereDocument = true;
            continue;
        }
        // Each document's lines, as they stand, up to its end line.
        for (const auto& document : *documents) {
            while (at < physical.size()) {
                std::string end = withoutLineEnd(physical[at++]);
                if (document.tabsBeforeEnd) {
                    end.erase(0, end.find_first_not_of('\t'));
                }
                if (end == document.name) {
                    break;
                }
            }
        }
    }
    return out;
}

// The first characters of a line as a person sees them (a letter with its accent marks is one),
// never cutting one in two.
std::string lineStart(const std::string& line, size_t characters) {
    // Where each code point begins; a longer beginning never has fewer characters.
    std::vector<size_t> starts;
    for (size_t at = 0; at < line.size(); ++at) {
        if ((static_cast<unsigned char>(line[at]) & 0xC0) != 0x80) {
            starts.push_back(at);
        }
    }
    starts.push_back(line.size());
    auto count = [&](size_t codePoints) {
        return Text::characterCount(std::string_view(line).substr(0, starts[codePoints]));
    };
    // A beginning with too many characters, found by doubling so that a long line is never read
    // whole; then the longest one with few enough, found by halving.
    size_t low = 0;
    size_t high = std::min(characters + 1, starts.size() - 1);
    while (high < starts.size() - 1 && count(high) <= characters) {
        low = high;
        high = std::min(high * 2, starts.size() - 1);
    }
    while (low < high) {
        const size_t middle = low + (high - low + 1) / 2;
        if (count(middle) <= characters) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return line.substr(0, starts[low]);
}

// A parser directive in a comment line ("# name=value", or "//name=value" which the builder also
// looks for): its name in lower case and its value. White space around the name and the equals
// sign is what the builder's pattern allows there: blanks, tabs, form feeds, carriage returns.
std::optional<std::pair<std::string, std::string>> directive(const std::string& line) {
    std::string rest = Text::trim(line);
    if (Text::startsWith(rest, "#")) {
        rest.erase(0, 1);
    } else if (Text::startsWith(rest, "//")) {
        rest.erase(0, 2);
    } else {
        return std::nullopt;
    }
    const char* space = " \t\f\r\v\n";
    auto skipSpace = [&](size_t at) {
        at = rest.find_first_not_of(space, at);
        return at == std::string::npos ? rest.size() : at;
    };
    const size_t nameStart = skipSpace(0);
    size_t nameEnd = nameStart;
    while (nameEnd < rest.size() && std::isalnum(static_cast<unsigned char>(rest[nameEnd]))) {
        ++nameEnd;
    }
    const size_t equals = skipSpace(nameEnd);
    if (nameEnd == nameStart || equals == rest.size() || rest[equals] != '=') {
        return std::nullopt;
    }
    std::string value = rest.substr(skipSpace(equals + 1));
    value.erase(value.find_last_not_of(space) + 1);
    return std::make_pair(Text::lowerAscii(rest.substr(nameStart, nameEnd - nameStart)), value);
}

// White space between the builder's flag words. It looks at the line one byte at a time, so the
// last byte of a no-break space (A0) or of a next-line mark (85) parts words as well.
bool isFlagSpace(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
           byte == '\r' || byte == 0x85 || byte == 0xA0;
}

// One flag word from `at` with its quotes and escapes undone as the builder undoes them (a
// backslash keeps the next byte, in quotes too; either quote mark runs to its match); `at` ends
// after the word. `equals` tells whether the word holds "=" outside quotes and escapes, which is
// what makes the builder take the flag's value from the word itself instead of the next one.
std::string flagWord(std::string_view text, size_t& at, bool& equals) {
    std::string word;
    char quote = 0;
    equals = false;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
                continue;
            }
        } else if (isFlagSpace(c)) {
            break;
        } else if (c == '\'' || c == '"') {
            quote = c;
            continue;
        } else if (c == '=') {
            equals = true;
        }
        if (c == '\\') {
            if (at + 1 == text.size()) {
                continue;
            }
            c = text[++at];
        }
        word += c;
    }
    return word;
}

struct Flag {
    std::string name;
    std::string value;
};

struct BuilderArguments {
    std::vector<Flag> flags;
    std::string rest; // what follows the flags, as written
};

// An instruction's arguments as the builder reads them: the words at their start that begin with
// "--" are flags, read with their quotes and escapes undone (so "--fr\om=x" and --"from"=x are
// both --from=x). A flag word without "=" takes the next word as its value, as newer builders do;
// older ones read that word as the next flag, or as the start of the arguments, and then refuse a
// flag without a value. The flags here are those of both readings, and `rest` is what follows
// them when the value is taken: that is the reading under which such a line builds at all.
BuilderArguments builderArguments(std::string_view text) {
    BuilderArguments out;
    size_t at = 0;
    bool valueNext = false;
    while (true) {
        while (at < text.size() && isFlagSpace(text[at])) {
            ++at;
        }
        const bool flag = text.substr(at, 2) == "--";
        if (at == text.size() || (!flag && !valueNext)) {
            out.rest = std::string(text.substr(at));
            return out;
        }
        bool equals = false;
        const std::string word = flagWord(text, at, equals);
        if (valueNext) {
            valueNext = false;
            if (out.flags.back().value.empty()) {
                out.flags.back().value = word;
            }
            if (!flag) {
                continue;
            }
        }
        if (word == "--") {
            out.rest = std::string(text.substr(at));
            return out;
        }
        const std::string body = word.substr(2);
        const size_t split = body.find('=');
        out.flags.push_back({body.substr(0, split),
                             split == std::string::npos ? std::string() : body.substr(split + 1)});
        valueNext = !equals;
    }
}

struct Instruction {
    std::string keyword; // in upper case
    BuilderArguments arguments;
};

// The instruction of a line that is no comment: its first word and its arguments.
std::optional<Instruction> instructionOf(const std::string& line) {
    const std::string trimmed = Text::trim(line);
    if (trimmed.empty() || Text::startsWith(trimmed, "#")) {
        return std::nullopt;
    }
    size_t end = 0;
    while (end < trimmed.size() && !isWordSpace(trimmed[end])) {
        ++end;
    }
    return Instruction{upper(trimmed.substr(0, end)),
                       builderArguments(std::string_view(trimmed).substr(end))};
}

// The build sources named by COPY --from= and RUN --mount=...,from=...
std::vector<std::string> sourcesOf(const Instruction& instruction) {
    std::vector<std::string> sources;
    for (const auto& flag : instruction.arguments.flags) {
        const std::string name = Text::lowerAscii(flag.name);
        if ((instruction.keyword == "COPY" || instruction.keyword == "ADD") && name == "from") {
            sources.push_back(flag.value);
        } else if (instruction.keyword == "RUN" && name == "mount") {
            std::string options = flag.value;
            std::erase_if(options, [](char c) { return c == '"' || c == '\''; });
            for (const auto& field : Text::split(options, ',')) {
                size_t equals = field.find('=');
                if (equals != std::string::npos &&
                    Text::lowerAscii(Text::trim(field.substr(0, equals))) == "from") {
                    sources.push_back(Text::trim(field.substr(equals + 1)));
                }
            }
        }
    }
    return sources;
}

// Whether a RUN instruction asks for a network or a security mode, by the flag's name as the
// builder reads it ("--network host", "--net\work=host").
bool asksForBuildPowers(const Instruction& instruction) {
    if (instruction.keyword != "RUN") {
        return false;
    }
    for (const auto& flag : instruction.arguments.flags) {
        if (flag.name == "network" || flag.name == "security") {
            return true;
        }
    }
    return false;
}

// The image of a FROM instruction as the builder reads it, and the stage that it names (in lower
// case; empty when none).
struct BuilderFrom {
    std::optional<std::string> image;
    std::string stage;
};
BuilderFrom builderFrom(const Instruction& instruction) {
    BuilderFrom out;
    const auto rest = words(instruction.arguments.rest);
    if (!rest.empty()) {
        out.image = rest.front();
    }
    if (rest.size() > 2 && upper(rest[1]) == "AS") {
        out.stage = Text::lowerAscii(rest[2]);
    }
    return out;
}

// Whether an ARG line gives the base variable a default ("ARG VESK_BASE_IMAGE=...", also quoted).
bool givesDefault(const std::string& line) {
    std::string plain = line;
    std::erase_if(plain, [](char c) { return c == '"' || c == '\'' || c == '\\'; });
    const std::string_view variable = baseVariable;
    for (size_t at = plain.find(variable); at != std::string::npos;
         at = plain.find(variable, at + 1)) {
        size_t next = plain.find_first_not_of(" \t", at + variable.size());
        if (next != std::string::npos && plain[next] == '=') {
            return true;
        }
    }
    return false;
}

// The images of the FROM instructions as the builder reads them, with their flags' quotes and
// escapes undone: the empty text for an earlier stage.
std::vector<std::string> builderFroms(const std::vector<std::optional<Instruction>>& parsed) {
    std::vector<std::string> images;
    std::set<std::string> stages;
    for (const auto& instruction : parsed) {
        if (!instruction || instruction->keyword != "FROM") {
            continue;
        }
        const auto from = builderFrom(*instruction);
        if (from.image) {
            images.push_back(stages.count(Text::lowerAscii(*from.image)) ? std::string()
                                                                         : *from.image);
        }
        if (!from.stage.empty()) {
            stages.insert(from.stage);
        }
    }
    return images;
}

// The stages and instructions that a built image could take from anywhere but its base.
std::vector<std::string> escapeProblems(const std::string& name,
                                        const std::vector<std::string>& lines,
                                        const std::vector<std::optional<Instruction>>& parsed) {
    std::vector<std::string> problems;
    std::set<std::string> earlierStages;
    std::optional<std::string> currentStage;
    std::int64_t stages = 0;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        if (auto found = directive(line)) {
            if (found->first == "syntax") {
                problems.push_back(
                    name + " names its own builder (syntax), which a build here never gets");
            } else if (found->first == "escape" && found->second != "\\") {
                problems.push_back(name +
                                   " changes its escape character, which this check cannot read");
            }
            continue;
        }
        const auto& instruction = parsed[index];
        if (!instruction) {
            continue;
        }
        const std::string& keyword = instruction->keyword;
        if (keyword == "FROM") {
            if (currentStage) {
                earlierStages.insert(*currentStage);
            }
            currentStage.reset();
            if (auto stage = builderFrom(*instruction).stage; !stage.empty()) {
                currentStage = stage;
            }
            ++stages;
        } else if (keyword == "ARG") {
            if (givesDefault(line)) {
                problems.push_back(
                    name + " gives " + baseVariable +
                    " a value of its own, and a Vesk's own image is built only on its base");
            }
        }
        for (const auto& source : sourcesOf(*instruction)) {
            auto index = readInteger(source);
            bool earlierIndex = index && *index >= 0 && *index < stages - 1 &&
                                source.find_first_of("+-") == std::string::npos;
            if (!earlierIndex && !earlierStages.count(Text::lowerAscii(source))) {
                problems.push_back(name + " takes files from " + source +
                                   ", and a Vesk's own image is built only on its base");
            }
        }
    }
    return problems;
}

// A build context that the builder fetches from elsewhere instead of reading a folder.
bool isRemote(const std::string& context) {
    for (const char* prefix : {"git@", "github.com/"}) {
        if (Text::startsWith(context, prefix)) {
            return true;
        }
    }
    return context.find("://") != std::string::npos;
}

// The last non-empty component of a location.
std::string lastComponent(const fs::path& location) {
    std::string name;
    for (const auto& part : location) {
        if (!part.empty() && part != "/") {
            name = part.string();
        }
    }
    return name;
}

// A build argument's value by name, in the object or the "NAME=value" list form; null when the
// argument is named without a value, absent when it is not named.
std::optional<json> buildArgument(const json& arguments, const std::string& wanted) {
    if (arguments.is_object()) {
        auto found = arguments.find(wanted);
        return found == arguments.end() ? std::nullopt : std::optional<json>(*found);
    }
    std::optional<json> value;
    for (const auto& entry : strings(arguments)) {
        size_t equals = entry.find('=');
        if (entry.substr(0, equals) == wanted) {
            value = equals == std::string::npos ? json() : json(entry.substr(equals + 1));
        }
    }
    return value;
}

// An image reference in the registry's full form, in lower case: "postgres" and
// "docker.io/library/postgres:latest" name the same image.
std::string imageName(const std::string& reference) {
    std::string name = reference;
    std::string digest;
    if (size_t at = name.find('@'); at != std::string::npos) {
        digest = name.substr(at);
        name.erase(at);
    }
    const size_t slash = name.rfind('/');
    const size_t colon = name.rfind(':');
    std::string tag;
    if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
        tag = name.substr(colon);
        name.erase(colon);
    } else if (digest.empty()) {
        tag = ":latest";
    }
    const size_t first = name.find('/');
    const std::string domain = first == std::string::npos ? "" : name.substr(0, first);
    const bool hasDomain =
        first != std::string::npos &&
        (domain.find_first_of(".:") != std::string::npos || domain == "localhost");
    if (!hasDomain) {
        name = (first == std::string::npos ? "docker.io/library/" : "docker.io/") + name;
    } else if (domain == "index.docker.io") {
        name = "docker.io" + name.substr(first);
    }
    return Text::lowerAscii(name + tag + digest);
}

} // namespace

std::vector<std::string> froms(std::string_view dockerfile) {
    std::vector<std::string> entries;
    std::set<std::string> stages;
    for (const auto& line : logicalLines(dockerfile).lines) {
        auto lineWords = words(line);
        if (lineWords.empty() || upper(lineWords.front()) != "FROM") {
            continue;
        }
        lineWords.erase(lineWords.begin());
        if (!lineWords.empty() &&
            Text::startsWith(Text::lowerAscii(lineWords.front()), "--platform=")) {
            lineWords.erase(lineWords.begin());
        }
        if (lineWords.empty()) {
            continue;
        }
        const std::string& image = lineWords.front();
        entries.push_back(stages.count(Text::lowerAscii(image)) ? std::string() : image);
        if (lineWords.size() > 2 && upper(lineWords[1]) == "AS") {
            stages.insert(Text::lowerAscii(lineWords[2]));
        }
    }
    return entries;
}

std::vector<std::string> dockerfileProblems(const json& buildValue, const std::string& base,
                                            const std::optional<fs::path>& stackDir) {
    if (!stackDir) {
        return {
            "a service is built from a Dockerfile, and there is no stack folder to read it from"};
    }
    const json& build = objectOr(buildValue);
    const auto folder = resolvedPath(*stackDir);
    auto within = [&](const fs::path& location) {
        auto resolved = resolvedPath(location);
        return folder && resolved && isInside(*resolved, *folder);
    };

    const std::string context = textOr(member(build, "context"));
    if (isRemote(context) || !within(context)) {
        return {"a build reaches outside the stack's own folder (" + context + ")"};
    }

    const json& dockerfileValue = member(build, "dockerfile");
    const std::string dockerfile =
        dockerfileValue.is_string() ? dockerfileValue.get<std::string>() : "Dockerfile";
    std::error_code error;
    fs::path contextPath = context.empty() ? fs::current_path(error) : fs::path(context);
    const fs::path location = (contextPath / dockerfile).lexically_normal();
    const std::string name = lastComponent(location);
    std::optional<std::string> text;
    if (auto resolved = resolvedPath(location);
        !error && resolved && folder && isInside(*resolved, *folder)) {
        text = readRegularFile(*resolved);
    }
    if (!text || !Text::isValidUtf8(*text)) {
        return {"its Dockerfile is not in the stack's own folder (" + name + ")"};
    }

    std::vector<std::string> problems;
    std::vector<std::string> images;
    for (auto& image : froms(*text)) {
        if (!image.empty()) {
            images.push_back(std::move(image));
        }
    }
    if (images.empty()) {
        problems.push_back(name + " builds from nothing this check can name");
    }
    auto accepted = [&](const std::string& image) {
        return image == base || image == "${VESK_BASE_IMAGE}" || image == "$VESK_BASE_IMAGE";
    };
    for (const auto& image : images) {
        if (!accepted(image)) {
            problems.push_back(name + " builds FROM " + image +
                               ", and a Vesk's own image is built only on its base");
        }
    }

    const auto instructions = logicalLines(*text);
    const auto& lines = instructions.lines;
    std::vector<std::optional<Instruction>> parsed;
    parsed.reserve(lines.size());
    for (const auto& line : lines) {
        parsed.push_back(instructionOf(line));
    }
    // The builder undoes quotes and escapes in a FROM line's flags: a --platform= value with a
    // quoted blank in it hides the image from the reading above, never from the builder.
    for (const auto& image : builderFroms(parsed)) {
        if (!image.empty() && !accepted(image) && !holds(images, image)) {
            problems.push_back(name + " builds FROM " + image +
                               ", and a Vesk's own image is built only on its base");
        }
    }
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string trimmed = Text::trim(lines[index]);
        if (trimmed.empty() || !Text::startsWith(upper(trimmed), "RUN")) {
            continue;
        }
        const auto& instruction = parsed[index];
        if (trimmed.find("--network=") != std::string::npos ||
            trimmed.find("--security=") != std::string::npos ||
            (instruction && asksForBuildPowers(*instruction))) {
            problems.push_back(name + " asks for " + lineStart(trimmed, 60) +
                               ", which a build here never gets");
        }
    }

    auto escapes = escapeProblems(name, lines, parsed);
    problems.insert(problems.end(), escapes.begin(), escapes.end());
    if (instructions.unreadableHereDocument) {
        problems.push_back(name + " uses a here-document (<<) this check cannot read");
    }
    return problems;
}

namespace detail {

void buildProblems(const std::string& name, const json& service, const json& reference,
                   const json& policy, const std::string& base,
                   const std::optional<fs::path>& stackDir, Problems& problems) {
    const json& build = objectOr(member(service, "build"));
    const std::string label = "the service '" + name + "'";
    const auto buildKeys = strings(member(policy, "build_keys"));
    for (const auto& [key, value] : build.items()) {
        if (!holds(buildKeys, key)) {
            problems.push_back(label + " builds with '" + key + "', which is not allowed");
        }
    }

    const json& arguments = member(build, "args");
    if (auto value = buildArgument(arguments, baseVariable)) {
        const std::string text = value->is_string() ? value->get<std::string>() : "";
        const bool accepted = value->is_string() && (text == base || text == "${VESK_BASE_IMAGE}" ||
                                                     text == "$VESK_BASE_IMAGE");
        if (!accepted) {
            problems.push_back(label + " sets " + baseVariable + " to '" +
                               (value->is_null() ? std::string() : textOf(*value)) +
                               "' for its build, and a Vesk's own image is built only on its base");
        }
    }
    if (buildArgument(arguments, "BUILDKIT_SYNTAX")) {
        problems.push_back(
            label + " names its own builder (BUILDKIT_SYNTAX), which a build here never gets");
    }

    // The built image is tagged with the service's image and the build's tags: a released name
    // there would make the released services run the built image in place of their own.
    std::set<std::string> released;
    if (!base.empty()) {
        released.insert(imageName(base));
    }
    for (const auto& [other, value] : objectOr(member(reference, "services")).items()) {
        const json& image = member(value, "image");
        if (image.is_string()) {
            released.insert(imageName(image.get<std::string>()));
        }
    }
    std::vector<std::string> tags = strings(member(build, "tags"));
    if (member(service, "image").is_string()) {
        tags.insert(tags.begin(), member(service, "image").get<std::string>());
    }
    for (const auto& tag : tags) {
        if (!tag.empty() && released.count(imageName(tag))) {
            problems.push_back(label + " names its build '" + tag +
                               "', which is the name of a released image");
        }
    }

    for (const auto& problem : dockerfileProblems(build, base, stackDir)) {
        problems.push_back(label + ": " + problem);
    }
}

} // namespace detail

} // namespace vesk::StackPolicy
