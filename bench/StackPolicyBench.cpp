// The stack policy check of a large own stack file: 100 services beside the release's own, each
// judged by every rule, the secrets of stack.env followed through the file resolved with them.

#include "core/stack/StackPolicy.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string sample(const std::string& name, const fs::path& stack) {
    std::ifstream in(fs::path(VESK_BENCH_SOURCE_DIR) / "tests" / "fixtures" / "policy" / name);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    for (size_t at = text.find("@STACK@"); at != std::string::npos; at = text.find("@STACK@", at)) {
        text.replace(at, 7, stack.string());
    }
    return text;
}

void StackPolicyCheck100Services(benchmark::State& state) {
    char folder[] = "/tmp/vesk-policy-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path stack = folder;
    fs::create_directories(stack / "tools");
    std::ofstream(stack / "tools" / "Dockerfile") << sample("Dockerfile", stack);
    std::ofstream(stack / "tools" / "tools.env") << "TOOLS_LEVEL=2\n";

    const json policy = json::parse(sample("policy.json", stack));
    const json reference = json::parse(sample("reference.json", stack));
    json own = json::parse(sample("own-clean.json", stack));
    for (int i = 0; i < 100; ++i) {
        json service = own["services"][i % 2 == 0 ? "tools" : "relay"];
        service["environment"]["N"] = std::to_string(i);
        if (i % 2 == 1) {
            service["ports"][0]["host_ip"] = "127.0.0.1";
            service["ports"][0]["published"] = std::to_string(20000 + i);
            service["ports"][0]["target"] = 20000 + i;
            service["ports"].erase(1);
        }
        own["services"]["own-" + std::to_string(i)] = service;
    }
    const std::string text = own.dump(2);
    std::ofstream(stack / "compose.yml") << text;

    // The same file resolved with stack.env: the released services that read it hold its values.
    const std::string password = "0123456789abcdef0123456789abcdef0123456789abcdef";
    auto withValues = [&](json model) {
        for (auto& [name, service] : model["services"].items()) {
            if (service.contains("env_file")) {
                service["environment"]["POSTGRES_PASSWORD"] = password;
                service.erase("env_file");
            }
        }
        return model;
    };
    const vesk::StackPolicy::StackSecrets secrets{
        .names = {"POSTGRES_PASSWORD", "VESK_PORT", "VESK_INSTALL_CODE", "VESK_INSTALL_URL"},
        .values = {{"POSTGRES_PASSWORD", password}, {"VESK_INSTALL_CODE", "q7Xm2VbL9sTe-k4"}},
        .own = withValues(own),
        .reference = withValues(reference)};

    size_t problems = 0;
    for (auto _ : state) {
        auto found = vesk::StackPolicy::check(own, reference, policy, "ghcr.io/vesk-maker/base:2.4.1",
                                              stack, std::nullopt, &secrets);
        problems = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["problems"] = static_cast<double>(problems);
    std::error_code ignored;
    fs::remove_all(stack, ignored);
}
BENCHMARK(StackPolicyCheck100Services)->Unit(benchmark::kMillisecond);

} // namespace
