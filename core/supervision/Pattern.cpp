#include "core/supervision/Pattern.h"

#include "core/foundation/Text.h"

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <climits>
#include <vector>

namespace vesk {

// Shared by copies; every search clones it, because ICU regex objects are not safe to use from
// several threads at once.
struct Pattern::Compiled {
    URegularExpression* regex = nullptr;
    ~Compiled() { uregex_close(regex); }
};

Pattern::Pattern(std::shared_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
Pattern::Pattern(const Pattern&) = default;
Pattern& Pattern::operator=(const Pattern&) = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

std::optional<Pattern> Pattern::make(std::string_view pattern) {
    if (!Text::isValidUtf8(pattern)) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    UText* text = utext_openUTF8(nullptr, pattern.empty() ? "" : pattern.data(),
                                 static_cast<int64_t>(pattern.size()), &status);
    URegularExpression* regex = uregex_openUText(text, 0, &where, &status);
    utext_close(text);
    if (U_FAILURE(status) || regex == nullptr) {
        uregex_close(regex);
        return std::nullopt;
    }
    auto compiled = std::make_shared<Compiled>();
    compiled->regex = regex;
    return Pattern(std::move(compiled));
}

namespace {

// One search session over a UTF-8 text; positions are byte offsets into that text.
class Search {
public:
    Search(URegularExpression* compiled, const std::string& text)
        : text_(text), length_(static_cast<int64_t>(text.size())) {
        if (text.size() > INT32_MAX) {
            status_ = U_INDEX_OUTOFBOUNDS_ERROR;
            return;
        }
        matcher_ = uregex_clone(compiled, &status_);
        ut_ = utext_openUTF8(nullptr, text.empty() ? "" : text.data(),
                             static_cast<int64_t>(text.size()), &status_);
        uregex_setUText(matcher_, ut_, &status_);
        uregex_setTimeLimit(matcher_, Text::Regex::timeLimit, &status_);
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
    const std::string& text_;
    int64_t length_;
    int64_t from_ = 0;
    UErrorCode status_ = U_ZERO_ERROR;
    URegularExpression* matcher_ = nullptr;
    UText* ut_ = nullptr;
};

} // namespace

std::optional<std::string> Pattern::firstGroup(std::string_view text, int group) const {
    const std::string valid = Text::decodeUtf8(std::string(text));
    Search search(compiled_->regex, valid);
    if (!search.next()) {
        return std::nullopt;
    }
    auto span = search.span(group);
    if (!span) {
        return std::nullopt;
    }
    return valid.substr(span->first, span->second - span->first);
}

Pattern::Replaced Pattern::replace(std::string_view text, std::string_view replacement,
                                   bool all) const {
    const std::string valid = Text::decodeUtf8(std::string(text));
    Search search(compiled_->regex, valid);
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

} // namespace vesk
