/*
 * Runs HTTPReleaseSource against a real HTTP server on loopback and checks which address and
 * headers it sends, which answers it accepts and how it words its refusals. The fixture registers
 * one route per kind of answer before it starts the server, and each test points a source at a
 * route. The fetch helper turns the outcome into a Fetched value, so tests compare bodies and
 * sentences rather than catch exceptions. Requests for a release document are also recorded, and
 * tests read that record once their fetches have returned.
 */
#include "core/releases/ReleaseSource.h"

#include "core/foundation/BuildSettings.h"
#include "core/releases/ReleaseCheck.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vesk {
namespace {

// What a fetch gave: the body, or the sentence it failed with (and whether that was a release
// problem rather than a transport failure).
struct Fetched {
    std::optional<std::string> body;
    std::string sentence;
    std::optional<ReleaseProblem> problem;
};

// The source is taken by value, so its address and timeout must be set before the call. Both kinds
// of failure leave body absent, but only a ReleaseProblem fills problem. An exception of another
// type escapes and fails the test.
Fetched fetch(HTTPReleaseSource source, const std::optional<std::string>& line = std::nullopt) {
    try {
        return {source.fetch(line), "", std::nullopt};
    } catch (const ReleaseProblem& problem) {
        return {std::nullopt, problem.what(), problem};
    } catch (const Error& error) {
        return {std::nullopt, error.what(), std::nullopt};
    }
}

class ReleaseSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!BuildSettings::testBuild) {
            // Skipping ends SetUp here and the test body does not run, but GoogleTest still calls
            // TearDown, so loopback.stop() must cope with a server that was never started.
            GTEST_SKIP() << "plain http to the loopback server needs a test build";
        }
        auto& server = loopback.server();
        server.Get("/mac/release/(.*)", [this](const httplib::Request& req,
                                               httplib::Response& res) {
            // Handlers run on the server's threads, so appending to the shared record takes the
            // lock.
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back({req.method, req.path, req.headers});
            res.set_content("{\"format\":1}", "application/json");
        });
        server.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.status = 200;
        });
        server.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            // No Location header goes out, even for 301, so the client has nowhere to follow and
            // must judge the status itself.
            res.status = std::stoi(req.matches[1]);
            res.set_content("<html>a page about it</html>", "text/html");
        });
        // /hop/N redirects N more times, then lands on the document.
        server.Get("/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            // The step from 0 to the document is a redirect too: /hop/2 goes to /hop/1, /hop/0 and
            // then stable.json, three redirects in all.
            res.set_redirect(left == 0 ? "/mac/release/stable.json"
                                       : "/hop/" + std::to_string(left - 1));
        });
        server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json",
                                             [this](size_t, httplib::DataSink& sink) {
                                                 const std::string chunk(64 * 1024, 'x');
                                                 // Returning false ends the answer, either because
                                                 // the test is over or because the client has hung
                                                 // up. At 64 KiB a chunk, 64 chunks make exactly 4
                                                 // MiB and the next one passes it.
                                                 return !stopping && sink.write(chunk.data(),
                                                                                chunk.size());
                                             });
        });
        server.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/json", [this](size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return !stopping && sink.write("x", 1);
                });
        });
        loopback.start();
    }
    void TearDown() override {
        // Set before stop(), so that a provider still producing chunks gives up instead of keeping
        // its server thread busy.
        stopping = true;
        loopback.stop();
        ::unsetenv("VESK_RELEASE_SERVICE");
    }

    std::string at(const std::string& path) const { return loopback.base() + path; }

    // Declared first and so destroyed last, after the members its handlers use through this. The
    // server therefore has to be stopped in TearDown.
    test::LoopbackServer loopback;
    struct Seen {
        std::string method;
        std::string path;
        httplib::Headers headers;
        // A missing header and an empty one both give an empty string, so tests for absence count
        // the entries instead.
        std::string header(const char* name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };
    std::mutex lock;
    std::vector<Seen> seen;
    std::atomic<bool> stopping{false};
};

TEST_F(ReleaseSourceTest, AsksTheLinesAddressWithItsFixedHeaders) {
    ::setenv("VESK_RELEASE_SERVICE", loopback.base().c_str(), 1);
    EXPECT_EQ(fetch(HTTPReleaseSource()).body, "{\"format\":1}");
    EXPECT_EQ(fetch(HTTPReleaseSource(), "2.1").body, "{\"format\":1}");
    // A source with an address of its own asks it, whatever the line.
    EXPECT_EQ(fetch(HTTPReleaseSource(at("/mac/release/fixed.json")), "2.1").body,
              "{\"format\":1}");
    // Stops the test here on a wrong count, since the lines below index into the record.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/mac/release/stable.json");
    EXPECT_EQ(seen[1].path, "/mac/release/2.1.json");
    EXPECT_EQ(seen[2].path, "/mac/release/fixed.json");
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "VeskForMac/0.5.4");
        EXPECT_EQ(request.headers.count("Cookie"), 0u);
        EXPECT_EQ(request.headers.count("Authorization"), 0u);
    }
}

TEST_F(ReleaseSourceTest, OnlyAnAnswerOf200GivesItsBody) {
    // An empty 200 is a success with an empty body, which is distinct from no body at all.
    EXPECT_EQ(fetch(HTTPReleaseSource(at("/empty"))).body, "");
    for (int status : {404, 500, 204, 301}) {
        auto fetched = fetch(HTTPReleaseSource(at("/status/" + std::to_string(status))));
        EXPECT_EQ(fetched.body, std::nullopt) << status;
        EXPECT_EQ(fetched.problem,
                  ReleaseProblem::notARelease("Quayside answered " + std::to_string(status)));
        EXPECT_EQ(fetched.sentence, "It is not a release of Vesk's stack (Quayside answered " +
                                        std::to_string(status) + ").");
    }
}

TEST_F(ReleaseSourceTest, FollowsAtMostThreeRedirects) {
    EXPECT_EQ(fetch(HTTPReleaseSource(at("/hop/2"))).body, "{\"format\":1}");
    // Starting at 3 takes four redirects. That counts as a transport failure, so problem stays
    // absent.
    auto tooMany = fetch(HTTPReleaseSource(at("/hop/3")));
    EXPECT_EQ(tooMany.body, std::nullopt);
    EXPECT_EQ(tooMany.problem, std::nullopt);
    EXPECT_FALSE(tooMany.sentence.empty());
}

TEST_F(ReleaseSourceTest, AnEndlessAnswerIsCutAndRefused) {
    auto fetched = fetch(HTTPReleaseSource(at("/endless")));
    EXPECT_EQ(fetched.body, std::nullopt);
    EXPECT_EQ(fetched.sentence, "It is not a release of Vesk's stack (Quayside sent more than 4 MiB).");
}

TEST_F(ReleaseSourceTest, ASlowDripEndsAtTheTotalTimeLimit) {
    // Bytes keep coming, so no idle limit would ever end it.
    HTTPReleaseSource source(at("/drip"));
    // At one byte every 50 ms, only about eight bytes arrive in 0.4 seconds, far too few for the
    // size limit to end the fetch first.
    source.timeout = 0.4;
    const auto start = std::chrono::steady_clock::now();
    auto fetched = fetch(source);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(fetched.body, std::nullopt);
    EXPECT_EQ(fetched.sentence, "The request timed out after 0.4 seconds.");
    // The wide margin tolerates a slow machine yet still catches a fetch that ignores its limit.
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(ReleaseSourceTest, TransportFailuresAndPlainHttpElsewhereAreRefused) {
    auto refused = fetch(HTTPReleaseSource(
        "http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()) + "/x.json"));
    EXPECT_EQ(refused.body, std::nullopt);
    EXPECT_EQ(refused.problem, std::nullopt);
    EXPECT_FALSE(refused.sentence.empty());

    // Plain http to any other host is refused before anything is sent.
    const std::string elsewhere =
        "http://localhost:" + std::to_string(loopback.port()) + "/mac/release/stable.json";
    // The address names the running server's own port and a recorded route, so a request that got
    // through would show up in seen.
    auto plain = fetch(HTTPReleaseSource(elsewhere));
    EXPECT_EQ(plain.sentence,
              "Vesk asks for its releases only over https, and " + elsewhere +
                  " is no https address.");
    EXPECT_TRUE(seen.empty());
}

} // namespace
} // namespace vesk
