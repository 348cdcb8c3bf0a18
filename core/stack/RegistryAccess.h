#pragma once

#include "core/foundation/Http.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether the stack's images can be read from the container registry without signing in, asked of
// the registry anonymously. The sign-in members themselves live with the commands, on Stack.
namespace vesk::RegistryAccess {

// One HTTP answer: its status code and body, whatever the status.
struct Answer {
    long status = 0;
    std::string body;
    bool operator==(const Answer&) const = default;
};
// Takes one request and waits for it; none when no HTTP answer came at all. Safe on any thread.
using Get = std::function<std::optional<Answer>(const HttpRequest&)>;

// The registry prefixes a release's images may come from: the registry host, "/", one of the
// maker's organisations there, "/". Made once, never changed; the release checks take them from
// here.
const std::vector<std::string>& imageRegistries();

// The repositories whose openness tells whether the stack's images are public: one per registry
// prefix of the releases, "<organisation>/vesk-guard".
const std::vector<std::string>& openImages();
// The first of openImages().
const std::string& openImage();
// The repository paths for these registry prefixes (what openImages() is made of).
std::vector<std::string> repositoriesOf(const std::vector<std::string>& prefixes);

// The fetch the callers pass: no cookies, cache or credentials of any kind take part.
std::optional<Answer> anonymousGet(const HttpRequest& request);

// Whether this repository ("organisation/name") can be read without signing in: an anonymous pull
// token, then the tag list with it. Any failure answers false.
bool isPublic(std::string_view repository, std::string_view registry, const Get& get);
// Whether any of these repositories is public, tried in order, one after another.
bool anyPublic(const std::vector<std::string>& repositories, std::string_view registry,
               const Get& get);
// Whether the stack's images are public: anyPublic() of openImages(). `registry` is the scheme and
// host, without a trailing "/".
bool isPublic(std::string_view registry, const Get& get);

} // namespace vesk::RegistryAccess
