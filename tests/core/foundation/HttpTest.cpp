#include "core/foundation/Http.h"

#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace vesk {
namespace {

TEST(Http, SendsTheRequestAndReadsTheAnswer) {
    test::LoopbackServer loopback;
    std::string seenBody, seenAuth, seenType;
    bool seenInjected = true;
    loopback.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seenBody = req.body;
        seenAuth = req.get_header_value("Authorization");
        seenType = req.get_header_value("Content-Type");
        seenInjected = req.has_header("X-Injected") || req.has_header("Evil");
        res.status = 201;
        res.set_header("X-Answer", "yes");
        res.set_content("{\"ok\":true}", "application/json");
    });
    loopback.start();

    HttpRequest request;
    request.method = "POST";
    request.url = loopback.base() + "/echo";
    request.headers = {{"Authorization", "Bearer abc"},
                       {"Content-Type", "application/json"},
                       {"X-Injected", "a\r\nEvil: 1"}};
    request.body = "{\"a\":1}";
    auto response = httpSend(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "{\"ok\":true}");
    EXPECT_EQ(response.header("x-answer"), "yes");
    EXPECT_EQ(seenBody, "{\"a\":1}");
    EXPECT_EQ(seenAuth, "Bearer abc");
    EXPECT_EQ(seenType, "application/json");
    EXPECT_FALSE(seenInjected);
}

TEST(Http, APostAnsweredWithASeeOtherRedirectIsFollowedWithAGet) {
    test::LoopbackServer loopback;
    std::string seen;
    for (const char* path : {"/see-other", "/found", "/temporary"}) {
        loopback.server().Post(path, [&, path](const httplib::Request&, httplib::Response& res) {
            res.status = std::string(path) == "/see-other" ? 303
                         : std::string(path) == "/found"   ? 302
                                                           : 307;
            res.set_header("Location", "/landing");
        });
    }
    loopback.server().Get("/landing", [&](const httplib::Request&, httplib::Response& res) {
        seen = "GET";
        res.set_content("got", "text/plain");
    });
    std::string seenType;
    loopback.server().Post("/landing", [&](const httplib::Request& req, httplib::Response& res) {
        seen = "POST " + req.body;
        seenType = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "<none>";
        res.set_content("posted", "text/plain");
    });
    loopback.start();

    const std::pair<std::string, std::string> cases[] = {
        {"/see-other", "GET"}, {"/found", "GET"}, {"/temporary", "POST payload"}};
    for (const auto& [path, expected] : cases) {
        seen.clear();
        auto response =
            httpSend({.method = "POST", .url = loopback.base() + path, .body = "payload"});
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(seen, expected) << path;
    }
    // A POST without a body is still a POST, and never reads a body from anywhere else. It goes
    // without a type unless the caller names one.
    seen.clear();
    EXPECT_EQ(httpSend({.method = "POST", .url = loopback.base() + "/landing"}).status, 200);
    EXPECT_EQ(seen, "POST ");
    EXPECT_EQ(seenType, "<none>");
    EXPECT_EQ(httpSend({.method = "POST",
                        .url = loopback.base() + "/landing",
                        .headers = {{"content-type", "application/json"}}})
                  .status,
              200);
    EXPECT_EQ(seenType, "application/json");
    EXPECT_EQ(httpSend({.method = "HEAD", .url = loopback.base() + "/landing"}).status, 200);
}

TEST(Http, RefusalTimeOutAndOversizedAnswersAreFailuresNotAnswers) {
    test::LoopbackServer loopback;
    loopback.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("late", "text/plain");
    });
    loopback.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'x'), "text/plain");
    });
    loopback.start();

    HttpRequest slow{.url = loopback.base() + "/slow", .timeout = 0.3};
    auto timedOut = httpSend(slow);
    EXPECT_FALSE(timedOut.answered());
    EXPECT_TRUE(timedOut.timedOut);

    HttpRequest big{.url = loopback.base() + "/big", .maxResponseBytes = 1000};
    auto tooLarge = httpSend(big);
    EXPECT_FALSE(tooLarge.answered());
    EXPECT_EQ(tooLarge.error, "the answer was too large");

    auto refused = httpSend(
        {.url = "http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()) + "/"});
    EXPECT_FALSE(refused.answered());
    EXPECT_FALSE(refused.timedOut);

    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "not a url"}) {
        EXPECT_FALSE(httpSend({.url = url}).answered()) << url;
    }
}

TEST(Http, AuthorizationDoesNotFollowARedirectToAnotherHost) {
    test::LoopbackServer target;
    std::string seenAuth = "unset";
    target.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
        seenAuth = req.get_header_value("Authorization");
        res.set_content("here", "text/plain");
    });
    target.start();
    test::LoopbackServer origin;
    // "localhost" is another host name than 127.0.0.1 as far as the client can tell.
    const std::string elsewhere = "http://localhost:" + std::to_string(target.port()) + "/landing";
    origin.server().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(elsewhere);
    });
    origin.start();

    auto response = httpSend(
        {.url = origin.base() + "/start", .headers = {{"Authorization", "Bearer secret"}}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "here");
    EXPECT_EQ(seenAuth, "");
}

// A temporary file to stream into, and what landed in it.
struct Sink {
    std::FILE* file = std::tmpfile();
    ~Sink() { std::fclose(file); }
    int fd() const { return fileno(file); }
    std::string text() const {
        std::string bytes;
        std::rewind(file);
        char chunk[4096];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file)) {
            bytes.append(chunk, n);
        }
        return bytes;
    }
};

TEST(Http, ADownloadStreamsTheBodyToAFileWithinItsCap) {
    const std::string body(200000, 'b');
    test::LoopbackServer loopback;
    loopback.server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    loopback.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
            if (offset < body.size()) {
                sink.write(body.data() + offset, 50000);
            } else {
                sink.done();
            }
            return true;
        });
    });
    loopback.server().Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(loopback.base() + "/sized");
    });
    loopback.start();

    Sink sized;
    std::uint64_t lastReceived = 0;
    std::optional<std::uint64_t> lastTotal;
    HttpResponse answer = httpDownload({.url = loopback.base() + "/sized"}, sized.fd(),
                                       [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                                           lastReceived = received;
                                           lastTotal = total;
                                           return true;
                                       });
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body.empty());
    EXPECT_EQ(sized.text(), body);
    EXPECT_EQ(lastReceived, body.size());
    EXPECT_EQ(lastTotal, body.size());

    Sink chunked;
    std::optional<std::uint64_t> chunkedTotal = 1;
    answer = httpDownload({.url = loopback.base() + "/chunked"}, chunked.fd(),
                          [&](std::uint64_t, std::optional<std::uint64_t> total) {
                              chunkedTotal = total;
                              return true;
                          });
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(chunked.text(), body);
    EXPECT_EQ(chunkedTotal, std::nullopt);

    // Over the cap, whether announced or only counted; a refused redirect; a stop asked for; a
    // file that cannot be written.
    const HttpProgress goOn = [](std::uint64_t, std::optional<std::uint64_t>) { return true; };
    for (const char* path : {"/sized", "/chunked"}) {
        Sink capped;
        answer = httpDownload({.url = loopback.base() + path, .maxResponseBytes = 100000},
                              capped.fd(), goOn);
        EXPECT_TRUE(answer.tooLarge) << path;
        EXPECT_FALSE(answer.answered()) << path;
        EXPECT_LE(capped.text().size(), 100000u) << path;
    }
    Sink redirected;
    answer = httpDownload({.url = loopback.base() + "/to-plain", .redirectsHttpsOnly = true},
                          redirected.fd(), goOn);
    EXPECT_FALSE(answer.answered());
    EXPECT_TRUE(redirected.text().empty());
    Sink stopped;
    answer = httpDownload({.url = loopback.base() + "/sized"}, stopped.fd(),
                          [](std::uint64_t, std::optional<std::uint64_t>) { return false; });
    EXPECT_FALSE(answer.answered());
    answer = httpDownload({.url = loopback.base() + "/sized"}, -1, goOn);
    EXPECT_FALSE(answer.answered());
    EXPECT_NE(answer.error.find("could not be written"), std::string::npos) << answer.error;
}

TEST(LoopbackServer, StopsAlsoWhenNothingWasAsked) {
    // Stopping before the server thread got to listening must not leave it listening for ever.
    for (int i = 0; i < 50; ++i) {
        test::LoopbackServer loopback;
        loopback.start();
    }
}

TEST(Url, PartsAreTakenApartAndPutTogether) {
    auto parts = parseUrl("https://Example.com:8443/a%20b?x=1&y=%2F#top");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, "Example.com");
    EXPECT_EQ(parts->port, 8443);
    EXPECT_EQ(parts->path, "/a%20b");
    EXPECT_EQ(parts->query, "x=1&y=%2F");
    EXPECT_EQ(parts->fragment, "top");
    EXPECT_EQ(parseUrl("no scheme here"), std::nullopt);

    EXPECT_EQ(buildUrl({.scheme = "http",
                        .host = "127.0.0.1",
                        .port = 8080,
                        .path = "/api/state",
                        .query = "code=" + percentEncode("a b&c")}),
              "http://127.0.0.1:8080/api/state?code=a%20b%26c");
    EXPECT_EQ(buildUrl({.scheme = "http", .host = "127.0.0.1", .port = 0, .path = "/"}),
              std::nullopt);
    EXPECT_EQ(buildUrl({.scheme = "http", .host = "127.0.0.1", .port = 70000, .path = "/"}),
              std::nullopt);
    EXPECT_EQ(percentDecode("a%20b%26c"), "a b&c");
}

} // namespace
} // namespace vesk
