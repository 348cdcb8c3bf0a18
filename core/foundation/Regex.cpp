#include "core/foundation/Text.h"

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <climits>
#include <cstdint>
#include <utility>

namespace vesk::Text {

// A compiled pattern is shared by copies; each match clones it, because ICU regex objects are not
// safe to use from several threads at once.
struct Regex::Compiled {
    URegularExpression* pattern = nullptr;
    ~Compiled() { uregex_close(pattern); }
};

Regex::Regex(std::shared_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<Regex> Regex::make(std::string_view pattern, bool caseInsensitive) {
    if (!isValidUtf8(pattern) || pattern.size() > 100000) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    uint32_t flags = caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    UText* text = utext_openUTF8(nullptr, pattern.empty() ? "" : pattern.data(),
                                 static_cast<int64_t>(pattern.size()), &status);
    URegularExpression* compiled = uregex_openUText(text, flags, &where, &status);
    utext_close(text);
    if (U_FAILURE(status) || compiled == nullptr) {
        uregex_close(compiled);
        return std::nullopt;
    }
    auto shared = std::make_shared<Compiled>();
    shared->pattern = compiled;
    return Regex(std::move(shared));
}

std::optional<bool> Regex::run(std::string_view text, bool whole) const {
    if (!compiled_ || text.size() > INT32_MAX) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* matcher = uregex_clone(compiled_->pattern, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    UText* ut = utext_openUTF8(nullptr, text.empty() ? "" : text.data(),
                               static_cast<int64_t>(text.size()), &status);
    uregex_setUText(matcher, ut, &status);
    uregex_setTimeLimit(matcher, timeLimit, &status);
    std::optional<bool> answer;
    if (U_SUCCESS(status)) {
        UBool found =
            whole ? uregex_matches64(matcher, 0, &status) : uregex_find64(matcher, 0, &status);
        if (U_SUCCESS(status)) {
            answer = found != 0;
        }
    }
    uregex_close(matcher);
    utext_close(ut);
    return answer;
}

std::optional<bool> Regex::search(std::string_view text) const {
    return run(text, false);
}
std::optional<bool> Regex::matchesWhole(std::string_view text) const {
    return run(text, true);
}

namespace {

// One search session over a UTF-8 text; positions are byte offsets into that text.
class Search {
public:
    Search(URegularExpression* compiled, const std::string& text, WorkBudget* budget)
        : text_(text), length_(static_cast<int64_t>(text.size())), budget_(budget) {
        if (text.size() > INT32_MAX) {
            status_ = U_INDEX_OUTOFBOUNDS_ERROR;
            return;
        }
        matcher_ = uregex_clone(compiled, &status_);
        ut_ = utext_openUTF8(nullptr, text.empty() ? "" : text.data(),
                             static_cast<int64_t>(text.size()), &status_);
        uregex_setUText(matcher_, ut_, &status_);
        if (budget_ != nullptr) {
            // ICU calls back once per time unit of a search: each call takes one unit of the
            // shared budget, and a spent budget stops the search.
            uregex_setMatchCallback(matcher_, &Search::drawOne, budget_, &status_);
        } else {
            uregex_setTimeLimit(matcher_, Regex::timeLimit, &status_);
        }
    }
    ~Search() {
        uregex_close(matcher_);
        utext_close(ut_);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // True at a match; false at the end and after any failure (see failed()). Each search starts
    // afresh where the last match ended, so that every match gets the whole time limit rather
    // than all of them sharing one.
    bool next() {
        if (U_FAILURE(status_) || from_ > length_) {
            return false;
        }
        if (budget_ != nullptr && budget_->spent()) {
            status_ = U_REGEX_STOPPED_BY_CALLER;
            return false;
        }
        const UBool found = uregex_find64(matcher_, from_, &status_);
        if (U_FAILURE(status_) || found == 0) {
            return false;
        }
        auto whole = span(0);
        if (!whole) {
            status_ = U_INTERNAL_PROGRAM_ERROR;
            return false;
        }
        from_ = static_cast<int64_t>(whole->second);
        if (whole->second == whole->first) {
            // An empty match: the next search begins one character further on.
            do {
                ++from_;
            } while (from_ < length_ && (static_cast<unsigned char>(text_[from_]) & 0xC0) == 0x80);
        }
        return true;
    }
    bool failed() const { return U_FAILURE(status_); }

    // Byte offsets of a group of the current match; absent when it took no part.
    std::optional<std::pair<size_t, size_t>> span(int group) {
        UErrorCode status = U_ZERO_ERROR;
        const int64_t start = uregex_start64(matcher_, group, &status);
        const int64_t end = uregex_end64(matcher_, group, &status);
        if (U_FAILURE(status) || start < 0 || end < start) {
            return std::nullopt;
        }
        return std::make_pair(static_cast<size_t>(start), static_cast<size_t>(end));
    }

private:
    static UBool U_CALLCONV drawOne(const void* context, int32_t) {
        // The budget is the caller's own, handed over as ICU's untyped context.
        return static_cast<WorkBudget*>(const_cast<void*>(context))->draw() ? 1 : 0;
    }

    const std::string& text_;
    int64_t length_;
    WorkBudget* budget_ = nullptr;
    int64_t from_ = 0;
    UErrorCode status_ = U_ZERO_ERROR;
    URegularExpression* matcher_ = nullptr;
    UText* ut_ = nullptr;
};

} // namespace

std::optional<std::string> Regex::firstGroup(std::string_view text, int group) const {
    if (!compiled_) {
        return std::nullopt;
    }
    const std::string valid = decodeUtf8(std::string(text));
    Search search(compiled_->pattern, valid, nullptr);
    if (!search.next()) {
        return std::nullopt;
    }
    auto span = search.span(group);
    if (!span) {
        return std::nullopt;
    }
    return valid.substr(span->first, span->second - span->first);
}

Regex::Replaced Regex::replace(std::string_view text, std::string_view replacement, bool all,
                               WorkBudget* budget) const {
    const std::string valid = decodeUtf8(std::string(text));
    Search search(compiled_->pattern, valid, budget);
    std::string out;
    size_t copied = 0;
    while (search.next()) {
        auto whole = search.span(0);
        if (!whole) {
            break;
        }
        out.append(valid, copied, whole->first - copied);
        for (size_t i = 0; i < replacement.size(); ++i) {
            const char c = replacement[i];
            if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
                replacement[i + 1] <= '9') {
                if (auto group = search.span(replacement[i + 1] - '0')) {
                    out.append(valid, group->first, group->second - group->first);
                }
                ++i;
            } else {
                out.push_back(c);
            }
        }
        copied = whole->second;
        if (!all) {
            break;
        }
    }
    if (search.failed()) {
        return {std::string(text), false};
    }
    out.append(valid, copied, std::string::npos);
    return {std::move(out), true};
}

} // namespace vesk::Text
