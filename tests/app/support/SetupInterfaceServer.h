#pragma once

#include "app/model/AppModel.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/support/LoopbackServer.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::test {

// A loopback server shaped like the stack's setup interface: it answers each path below
// "/setup/api/" as the test scripts it and records every request it gets.
class SetupInterfaceServer {
public:
    struct Received {
        std::string method;
        // Below "/setup/api/".
        std::string path;
        std::multimap<std::string, std::string> query;
        std::multimap<std::string, std::string> headers;
        std::string body;

        nlohmann::json json() const;
    };

    SetupInterfaceServer();

    // The answers for a path, used in order; the last one stays for every later request. A path
    // without answers gets 200 with "{}".
    void answer(const std::string& path, int status, const std::string& body);
    void answers(const std::string& path, std::vector<std::pair<int, std::string>> replies);

    std::vector<Received> received() const;
    std::vector<Received> received(const std::string& path) const;
    int port() const { return loopback_.port(); }

private:
    struct Reply {
        int status;
        std::string body;
    };
    mutable std::mutex lock_;
    std::map<std::string, std::deque<Reply>> replies_;
    std::vector<Received> received_;
    LoopbackServer loopback_;
};

// A model whose stack runs the setup interface above: stack.env names the server's port, and the
// first-run code command answers as the test says.
struct SetupWorld {
    SetupWorld();

    ModelWorld world;
    SetupInterfaceServer stack;

    // stack.env with this port line.
    void port(const std::string& value) const;
    // The next reads of the first-run code print these, one each; later reads print nothing.
    void codes(const std::vector<std::string>& outputs) const;
    std::size_t codeReads() const;
    // Setup recorded as done and the core container running, as after the install.
    void installed();
    // The lines of app.log.
    std::vector<std::string> log() const { return world.appLog(); }

    AppModel& model() { return world.model(); }
};

// A state body with these members on top of an owner-less state at the "you" step.
std::string stateBody(const nlohmann::json& members = nlohmann::json::object());

inline constexpr const char* codeA = "firstruncodeAAAA1111";
inline constexpr const char* codeB = "firstruncodeBBBB2222";

} // namespace vesk::test
