/*
 * Runs HttpDownloader against real loopback servers and checks the file it leaves, the progress it
 * reports and the words of its errors. The first two tests each build a Server, whose routes hand
 * out one fixed body, tool, in different ways, and a TempHome that receives it. The first covers
 * downloads that succeed, the second those that must leave an earlier file alone, and the third
 * addresses refused before a folder is made.
 */
#include "app/platform/HttpDownloader.h"

#include "core/foundation/Error.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::TempHome;

// 307200 bytes, well over the 102400 byte cap used below. The pattern repeats every 251 bytes,
// which does not divide the 64 KiB and 32 KiB pieces sent by the routes, so a piece that is lost,
// repeated or misplaced changes the content.
const std::string tool = [] {
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 % 251);
    }
    return bytes;
}();

// Directory order is unspecified, so the names are sorted before they are compared with a fixed
// list. A leftover temporary file would show up as an extra name.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A release server: the tool with its length, the tool chunked (no length), a 404 with a page,
// a body cut off half-way, and redirects.
struct Server {
    LoopbackServer loopback;
    LoopbackServer elsewhere;

    Server() {
        httplib::Server& s = loopback.server();
        s.Get("/tool", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(tool, "application/octet-stream");
        });
        s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            // Called again with the offset reached so far: four pieces of 65536 bytes, one of
            // 45056, then a call at offset 307200 that ends the body through done().
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset < tool.size()) {
                                                     std::size_t n = std::min<std::size_t>(
                                                         64 * 1024, tool.size() - offset);
                                                     sink.write(tool.data() + offset, n);
                                                 } else {
                                                     sink.done();
                                                 }
                                                 return true;
                                             });
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(std::string(2000, 'n'), "text/html");
        });
        s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            // The response promises 307200 bytes, but the provider gives up at the first offset
            // past 153600. Pieces of 32768 bytes are sent at offsets 0 to 131072, so the body
            // stops after 163840 bytes.
            res.set_content_provider(tool.size(), "application/octet-stream",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= tool.size() / 2) {
                                             return false; // the connection drops
                                         }
                                         sink.write(tool.data() + offset, 32 * 1024);
                                         return true;
                                     });
        });
        elsewhere.server().Get("/tool", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(tool, "application/octet-stream");
        });
        // Started before the address below is built, because that address holds its port.
        elsewhere.start();
        const std::string plainElsewhere =
            "http://localhost:" + std::to_string(elsewhere.port()) + "/tool";
        // The target would serve the whole tool, so a downloader that followed this redirect would
        // succeed and be caught by the test. The address is captured by value because the handler
        // outlives the constructor.
        s.Get("/moved", [plainElsewhere](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plainElsewhere);
        });
        loopback.start();
    }
    std::string at(const char* path) const { return loopback.base() + path; }
};

// Collects the reported fractions in order. The returned function keeps a pointer to this object,
// so the object must outlive the fetch; the tests read seen without the lock, once fetch has
// returned.
struct Progress {
    std::mutex lock;
    std::vector<double> seen;
    Downloader::Progress function() {
        return [this](double fraction) {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(fraction);
        };
    }
};

TEST(HttpDownloaderTest, TheBodyArrivesAtItsPlaceWithProgressOnlyWhenTheSizeIsKnown) {
    Server server;
    TempHome home;
    HttpDownloader downloader;

    // A missing folder is made owner-only; progress rises to 1.
    const fs::path keepAt = home.path() / "Support" / "downloads" / "colima";
    Progress sized;
    EXPECT_EQ(downloader.fetch(server.at("/tool"), keepAt, sized.function()), keepAt);
    EXPECT_EQ(test::readText(keepAt), tool);
    EXPECT_EQ(test::modeOf(keepAt.parent_path()), 0700u);
    EXPECT_EQ(test::modeOf(keepAt), 0600u);
    // An assertion that stops the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(sized.seen.empty());
    EXPECT_TRUE(std::is_sorted(sized.seen.begin(), sized.seen.end()));
    EXPECT_EQ(sized.seen.back(), 1.0);

    // Without a length: no progress, and the earlier file is replaced.
    std::ofstream(keepAt) << "an older colima";
    Progress unsized;
    downloader.fetch(server.at("/chunked"), keepAt, unsized.function());
    EXPECT_EQ(test::readText(keepAt), tool);
    EXPECT_TRUE(unsized.seen.empty());
    EXPECT_EQ(names(keepAt.parent_path()), std::vector<std::string>{"colima"});
}

// The cases share one target file, so each also starts from what the case before it left behind.
TEST(HttpDownloaderTest, AFailedDownloadLeavesTheOldFileAndNoTemporaryFile) {
    Server server;
    TempHome home;
    struct Case {
        const char* path;
        std::uint64_t cap;
        std::string words;
    };
    // The last two cases reach the same cap by different ways: /tool announces 307200 bytes up
    // front, while /chunked gives no length, so the excess shows only as the bytes arrive.
    const Case cases[] = {
        {"/missing", HttpDownloader::defaultMaxBytes, "the server answered with status 404."},
        {"/cut", HttpDownloader::defaultMaxBytes, "failed: "},
        {"/moved", HttpDownloader::defaultMaxBytes, "failed: "},
        {"/tool", 100 * 1024, "it is larger than 102400 bytes."},
        {"/chunked", 100 * 1024, "it is larger than 102400 bytes."},
    };
    const fs::path keepAt = home.path() / "downloads" / "docker";
    home.write("downloads/docker", "the docker that works");
    for (const Case& c : cases) {
        HttpDownloader downloader(c.cap);
        try {
            downloader.fetch(server.at(c.path), keepAt, nullptr);
            // Reached only when fetch returns normally; it records the failure and lets the
            // remaining checks and cases run.
            ADD_FAILURE() << c.path << " did not fail";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos)
                << c.path << ": " << error.what();
            // The message must name the address that was asked for, which for /moved is the first
            // one and not the redirect's target.
            EXPECT_NE(std::string(error.what()).find(server.at(c.path)), std::string::npos);
        }
        EXPECT_EQ(test::readText(keepAt), "the docker that works") << c.path;
        EXPECT_EQ(names(keepAt.parent_path()), std::vector<std::string>{"docker"}) << c.path;
    }
}

TEST(HttpDownloaderTest, OnlyHttpsAddressesAreAskedAtAll) {
    TempHome home;
    HttpDownloader downloader;
    // Loopback http is a test build's own exception, and only for 127.0.0.1.
    for (const char* address : {"http://localhost:1/tool", "http://example.com/tool",
                                "ftp://127.0.0.1/tool", "file:///etc/passwd", "not an address"}) {
        EXPECT_THROW(downloader.fetch(address, home.path() / "d" / "x", nullptr), Error) << address;
    }
    // The refusal has to come before the target's folder is created.
    EXPECT_FALSE(fs::exists(home.path() / "d"));
}

} // namespace
} // namespace vesk
