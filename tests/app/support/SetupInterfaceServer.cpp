/*
 * Serves scripted replies over loopback HTTP and sets up a model that talks to them. Each request
 * is recorded and given its reply under one lock, since handlers run on the server's threads while
 * the test reads and scripts from its own. SetupWorld joins the two sides: it writes the server's
 * port into stack.env and scripts the command that reads the first-run code.
 */
#include "tests/app/support/SetupInterfaceServer.h"

#include "core/foundation/Json.h"
#include "tests/app/support/AppModelAccess.h"

namespace vesk::test {

// A body that does not parse gives a null value instead of throwing, so a test can compare it
// directly.
nlohmann::json SetupInterfaceServer::Received::json() const {
    std::optional<nlohmann::json> value = parseJson(body);
    return value ? *value : nlohmann::json();
}

SetupInterfaceServer::SetupInterfaceServer() {
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        // The first capture group is the part after "/setup/api/": a request for
        // "/setup/api/state" is recorded and looked up as "state".
        Received got{request.method, request.matches[1].str(), {}, {}, request.body};
        for (const auto& [name, value] : request.params) {
            got.query.emplace(name, value);
        }
        for (const auto& [name, value] : request.headers) {
            got.headers.emplace(name, value);
        }
        Reply reply{200, "{}"};
        {
            std::lock_guard<std::mutex> guard(lock_);
            received_.push_back(got);
            auto it = replies_.find(got.path);
            if (it != replies_.end() && !it->second.empty()) {
                reply = it->second.front();
                // The last reply is never removed. With replies A and B queued, three requests get
                // A, B and B.
                if (it->second.size() > 1) {
                    it->second.pop_front();
                }
            }
        }
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
    };
    loopback_.server().Get(R"(/setup/api/(.*))", handle);
    loopback_.server().Post(R"(/setup/api/(.*))", handle);
    // Started only after both routes are in place, so no request can arrive before its handler.
    loopback_.start();
}

void SetupInterfaceServer::answer(const std::string& path, int status, const std::string& body) {
    answers(path, {{status, body}});
}

void SetupInterfaceServer::answers(const std::string& path,
                                   std::vector<std::pair<int, std::string>> replies) {
    std::lock_guard<std::mutex> guard(lock_);
    std::deque<Reply>& queue = replies_[path];
    // New answers replace whatever was still queued for the path; they are not appended.
    queue.clear();
    for (auto& [status, body] : replies) {
        queue.push_back({status, std::move(body)});
    }
}

std::vector<SetupInterfaceServer::Received> SetupInterfaceServer::received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

std::vector<SetupInterfaceServer::Received>
SetupInterfaceServer::received(const std::string& path) const {
    std::vector<Received> matching;
    // received() takes the lock itself and returns a copy. Locking here as well would deadlock,
    // and moving entries out of the copy leaves the record intact.
    for (Received& got : received()) {
        if (got.path == path) {
            matching.push_back(std::move(got));
        }
    }
    return matching;
}

namespace {
bool readsCode(const Command& command) {
    return command.description().find("/data/first-run-code") != std::string::npos;
}
} // namespace

// The server member is already listening when this body runs, so its port is known. stack.env is
// written before make() so that the model's first look can find it.
SetupWorld::SetupWorld() {
    port(std::to_string(stack.port()));
    world.make();
}

void SetupWorld::port(const std::string& value) const {
    world.home.write(std::filesystem::relative(world.paths().stackEnv(), world.home.path()),
                     "VESK_DB_PASSWORD=x\nVESK_PORT=" + value + "\n", 0600);
}

void SetupWorld::codes(const std::vector<std::string>& outputs) const {
    for (const std::string& output : outputs) {
        // Each rule is limited to one use, so the outputs are handed out one read at a time.
        world.fakeRunner->when(readsCode, FakeRunner::ok(output + "\n"), 1);
    }
}

std::size_t SetupWorld::codeReads() const {
    std::size_t count = 0;
    for (const Command& command : world.fakeRunner->commands()) {
        count += readsCode(command);
    }
    return count;
}

// Changes a copy of the desired state, so everything but setupDone stays as the model had it.
// Needs a live model.
void SetupWorld::installed() {
    AppModelAccess access(world.model());
    DesiredState desired = world.model().desired();
    desired.setupDone = true;
    access.desired(desired);
    access.snapshot(
        Snapshot{true, true, {ServiceState("core", "", "running", "healthy", "Up", 0)}});
}

// Given members replace defaults of the same name: {"owner": true} yields owner true with step
// still "you".
std::string stateBody(const nlohmann::json& members) {
    nlohmann::json state = {{"owner", false}, {"step", "you"}};
    for (const auto& [key, value] : members.items()) {
        state[key] = value;
    }
    return state.dump();
}

} // namespace vesk::test
