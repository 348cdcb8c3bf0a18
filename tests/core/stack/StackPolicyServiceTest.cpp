/*
 * Runs single services, given as JSON, through StackPolicy::check and compares the list of
 * problems that comes back. Most tests go through problemsOf, which sets the service next to its
 * released form under one shared policy; others call check with a policy changed or written for
 * their rule. An empty list means the service is accepted, and the order of the messages is part
 * of what is tested. The last test calls the two small list readers, names and envFiles, directly.
 */
#include "core/stack/StackPolicy.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace stack_policy_service_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Problems = std::vector<std::string>;

// The service svc has to run exactly this image, since the policy lists it under
// base_image_services and it does not build.
const std::string base = "ghcr.io/vesk-maker/base:2.4.1";

// Shared by most tests, so those that need other rules change a copy. Three services have a part:
// core is protected as a whole, svc has pinned keys and a fixed base, and a name found in no list
// is held to the general rules only. An empty list, as for the network keys, lets nobody in.
// protected_volumes says for each volume who may mount it and whether for reading or writing.
// Capabilities are looked up without their CAP_ prefix, so the entry CAP_SYS_ADMIN matches
// nothing.
const json policy = json::parse(R"({
    "format": 1,
    "top_level": ["services", "volumes"],
    "published_host_ips": ["127.0.0.1"],
    "protected_services": ["core"],
    "pinned": {"svc": ["user", "healthcheck"]},
    "service_keys": ["image", "user", "healthcheck", "volumes", "networks", "restart", "logging", "cap_add",
                     "security_opt", "environment"],
    "network_modes": ["none"],
    "security_opt": ["no-new-privileges:true"],
    "cap_add": ["NET_BIND_SERVICE", "CAP_SYS_ADMIN"],
    "logging_drivers": ["json-file"],
    "restart": ["unless-stopped", "on-failure"],
    "network_only": {"inner": ["core", "postgres"], "keys": []},
    "volume_types": ["volume", "tmpfs"],
    "protected_volumes": {"code": {"svc": "ro", "installer": "rw"}, "pg": {"postgres": "rw", "core": "rw"}},
    "base_image_services": ["svc"]
})");

// The problems of one service "svc" (or `name`) next to its released form.
Problems problemsOf(const json& service, const json& released = json(),
                    const std::string& name = "svc",
                    const std::optional<fs::path>& stackDir = std::nullopt) {
    // The volumes have to be declared, because a mount of an undeclared one is refused on that
    // ground alone. code and pg are protected by the policy, work is not.
    json compose = {
        {"services", {{name, service}}},
        {"volumes", {{"code", json::object()}, {"pg", json::object()}, {"work", json::object()}}}};
    json reference = {{"services", json::object()}};
    // Null stands for a service that the release does not have, and the reference then gets no
    // entry for it.
    if (!released.is_null()) {
        reference["services"][name] = released;
    }
    return StackPolicy::check(compose, reference, policy, base, stackDir, std::string("{}"));
}

std::string svc(const std::string& rest) {
    return "the service 'svc' " + rest;
}

TEST(StackPolicyServices, ProtectedServicesStayAsReleased) {
    const json released = json::parse(
        R"({"image":"c","ports":[{"target":8420,"published":"8420","host_ip":"127.0.0.1"}]})");
    // The same content with its keys in another order: JSON objects compare by content, so this
    // counts as released.
    EXPECT_EQ(
        problemsOf(
            json::parse(
                R"({"ports":[{"host_ip":"127.0.0.1","published":"8420","target":8420}],"image":"c"})"),
            released, "core"),
        Problems{});
    // Two changes, an extra port and privileged, give one message. A protected service is compared
    // as a whole, and the single rules do not add to that.
    json more = released;
    more["ports"].push_back(
        json::parse(R"({"target":9000,"published":"9000","host_ip":"127.0.0.1"})"));
    more["privileged"] = true;
    EXPECT_EQ(
        problemsOf(more, released, "core"),
        (Problems{"the service 'core' is not as released: it is part of the protected core"}));
    // A protected service that the release lacks is compared with nothing.
    EXPECT_EQ(
        problemsOf(json::object(), json(), "core"),
        (Problems{"the service 'core' is not as released: it is part of the protected core"}));
}

TEST(StackPolicyServices, RulesOfOneService) {
    // The image differs from what the cases run, and that is fine: only the keys pinned for svc,
    // user and healthcheck, are compared with the release.
    const json released = json::parse(
        R"({"image":"x","user":"1000","healthcheck":{"test":["CMD","true"],"retries":3}})");
    struct Case {
        const char* service;
        Problems expected;
    };
    // Each case repeats the accepted base, user and healthcheck unless one of them is under test,
    // so the expected lines come from the rest. Values compare as JSON: retries 3.0 equals 3, but
    // the number 1000 is not the text "1000". Refused keys come in sorted order, links before
    // network_mode. A restart policy is looked up without its count, so on-failure:3 passes as
    // on-failure. For networks, "which only  may" has two spaces because the list of keys is
    // empty. A missing image is judged as an empty name.
    const Case cases[] = {
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]}})",
         {}},
        // Keys: said on its own, or judged by the key rule as well.
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"1000","healthcheck":{"retries":3.0,"test":["CMD","true"]},
             "privileged":true,"network_mode":"host","links":["a"]})",
         {svc("sets 'links', which is not allowed"),
          svc("sets 'network_mode', which is not allowed"), svc("asks to be privileged"),
          svc("asks for network_mode 'host'")}},
        // Pinned keys, in the policy's order; leaving one out that the release sets is refused.
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"0"})",
         {svc("changes its user, which is the protected core's to say"),
          svc("changes its healthcheck, which is the protected core's to say")}},
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":1000,"healthcheck":{"retries":3,"test":["CMD","true"]}})",
         {svc("changes its user, which is the protected core's to say")}},
        // Host powers; an empty namespace value is not set, a network mode always is.
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]},
             "network_mode":"","pid":"host","ipc":"","userns_mode":"host","cgroup":"host","uts":"host",
             "devices":[{"source":"/dev/kvm","target":"/dev/kvm"}],"sysctls":{"net.ipv4.ip_forward":"1"}})",
         {svc("sets 'network_mode', which is not allowed"), svc("asks for network_mode ''"),
          svc("asks for pid 'host'"), svc("asks for userns_mode 'host'"),
          svc("asks for cgroup 'host'"), svc("asks for uts 'host'"), svc("asks for devices"),
          svc("asks for kernel settings (sysctls)")}},
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]},
             "network_mode":"none","pid":"","privileged":false,"devices":[],"sysctls":{}})",
         {svc("sets 'network_mode', which is not allowed")}},
        // Options, capabilities, log drivers and restart policies from the policy's lists.
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]},
             "security_opt":["no-new-privileges:true","seccomp:unconfined","apparmor=unconfined"],
             "cap_add":["cap_net_bind_service","NET_ADMIN","cap_sys_admin","ALL"],
             "logging":{"driver":"syslog"},"restart":"always"})",
         {svc("asks for security_opt 'seccomp:unconfined'"),
          svc("asks for security_opt 'apparmor=unconfined'"),
          svc("asks for the capability NET_ADMIN"), svc("asks for the capability SYS_ADMIN"),
          svc("asks for the capability ALL"), svc("sends its log through 'syslog'"),
          svc("asks for restart 'always'")}},
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]},
             "logging":{"driver":""},"restart":"on-failure:3"})",
         {}},
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]},
             "restart":"unless-stopped"})",
         {}},
        // Restricted networks, in either form.
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]},
             "networks":{"keys":null,"inner":{"aliases":["db"]},"agents":null}})",
         {svc("joins 'inner', which only core, postgres may"),
          svc("joins 'keys', which only  may")}},
        {R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]},
             "networks":["inner"]})",
         {svc("joins 'inner', which only core, postgres may")}},
        // The base image, when the service does not build.
        {R"({"image":"ghcr.io/vesk-maker/core:2.4.1","user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]}})",
         {svc("runs 'ghcr.io/vesk-maker/core:2.4.1'; it runs on the release's base, or on an image "
              "built on it")}},
        {R"({"user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]}})",
         {svc("runs ''; it runs on the release's base, or on an image built on it")}},
    };
    for (const auto& c : cases) {
        // The JSON text is printed with a failure, as the cases have no names of their own.
        EXPECT_EQ(problemsOf(json::parse(c.service), released), c.expected) << c.service;
    }
    // Without a pinned entry, a service keeps nothing as released.
    EXPECT_EQ(problemsOf(json::parse(R"({"image":"alpine"})"), json(), "other"), Problems{});
}

TEST(StackPolicyServices, Mounts) {
    // Gives a service that passes every other rule, so that each problem in this test is about its
    // mounts.
    auto mounts = [](const char* volumes) {
        json service = json::parse(R"({"image":"ghcr.io/vesk-maker/base:2.4.1","user":"1000",
                                       "healthcheck":{"retries":3,"test":["CMD","true"]}})");
        service["volumes"] = json::parse(volumes);
        return service;
    };
    const json released =
        json::parse(R"({"user":"1000","healthcheck":{"retries":3,"test":["CMD","true"]}})");
    struct Case {
        const char* volumes;
        Problems expected;
    };
    // A mount can be written to unless read_only is set, so code without it is refused for svc,
    // which may only read. For pg even reading is refused, as svc is not in its list; the names in
    // the message are sorted, not in the policy's order. Part of a protected volume is refused,
    // while a subpath of work is fine. The Docker socket is recognised by source or by target, but
    // a bind of its folder /var/run is named as a plain bind mount. An entry without a type, or
    // one that is no object, leaves the type blank.
    const Case cases[] = {
        {R"([{"type":"volume","source":"code","target":"/code","read_only":true,"volume":{}},
             {"type":"volume","source":"work","target":"/work","volume":{"subpath":"a"}},
             {"type":"tmpfs","target":"/tmp"}])",
         {}},
        {R"([{"type":"volume","source":"code","target":"/code"}])",
         {svc("mounts 'code' so it can write it; it may only read it")}},
        {R"([{"type":"volume","source":"pg","target":"/pg","read_only":true}])",
         {svc("mounts 'pg', which only core, postgres may")}},
        {R"([{"type":"volume","source":"code","target":"/code","read_only":true,"volume":{"subpath":"keys"}}])",
         {svc("mounts part of 'code'")}},
        {R"([{"type":"volume","source":"elsewhere","target":"/e"},{"type":"volume","target":"/anon"}])",
         {svc("mounts 'elsewhere', which is not one of the stack's named volumes"),
          svc("mounts '', which is not one of the stack's named volumes")}},
        {R"([{"type":"bind","source":"/var/run/docker.sock","target":"/var/run/docker.sock"},
             {"type":"bind","source":"/run/user","target":"/var/run/docker.sock"},
             {"type":"bind","source":"/var/run","target":"/host"},
             {"type":"image","target":"/img"},
             {"type":"npipe","source":"x","target":"/x"},
             {"target":"/nothing"}, 7])",
         {svc("mounts the Docker socket; only named volumes are allowed"),
          svc("mounts the Docker socket; only named volumes are allowed"),
          svc("mounts a bind mount of /var/run; only named volumes are allowed"),
          svc("mounts an image mount; only named volumes are allowed"),
          svc("mounts a npipe mount of x; only named volumes are allowed"),
          svc("mounts a  mount; only named volumes are allowed"),
          svc("mounts a  mount; only named volumes are allowed")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(problemsOf(mounts(c.volumes), released), c.expected) << c.volumes;
    }
    // Without tmpfs among the types, a tmpfs mount is named as one.
    json strict = policy;
    strict["volume_types"] = {"volume"};
    // The service t is neither pinned nor held to the base, so its mount is the only thing left to
    // refuse.
    json compose = {
        {"services",
         {{"t", {{"image", "a"}, {"volumes", {{{"type", "tmpfs"}, {"target", "/tmp"}}}}}}}}};
    EXPECT_EQ(StackPolicy::check(compose, json::object(), strict, base, std::nullopt),
              (Problems{"the service 't' mounts a tmpfs mount; only named volumes are allowed"}));
}

// What volumes_from hands a service is judged as its own mounts: a protected volume stays with
// the services the policy gives it, read only only where the mount itself is (the engine gets no
// ":ro" of the entry's), through any number of services; a container, whose mounts this check
// cannot see, is never named.
TEST(StackPolicyServices, MountsTakenFromOtherServices) {
    // Lets volumes_from past the key rule. Otherwise each case would also be told that the key is
    // not allowed.
    json loose = policy;
    loose["service_keys"].push_back("volumes_from");
    auto volume = [](const char* source, bool readOnly = false) {
        json mount = {
            {"type", "volume"}, {"source", source}, {"target", "/" + std::string(source)}};
        // Left out when false, because a mount in a stack file that says nothing about it can be
        // written to.
        if (readOnly) {
            mount["read_only"] = true;
        }
        return mount;
    };
    // Others to take mounts from: postgres and installer hold protected volumes with write access,
    // reader holds code for reading only, and hub has nothing of its own but passes on what
    // installer has. loop names itself before hub, so following the entries has to remember where
    // it has been, or it would never end.
    const json others = {
        {"postgres", {{"image", "p"}, {"volumes", {volume("pg")}}}},
        {"installer", {{"image", "i"}, {"volumes", {volume("code")}}}},
        {"reader", {{"image", "r"}, {"volumes", {volume("code", true)}}}},
        {"hub", {{"image", "h"}, {"volumes_from", {"installer"}}}},
        {"loop", {{"image", "l"}, {"volumes_from", {"loop", "hub"}}}},
    };
    // The message names the service that holds the mount, not the one in the entry: from loop the
    // way leads over hub to installer, and installer is what it says.
    const std::string via = " (volumes_from '";
    struct Case {
        json from;
        Problems expected;
    };
    // The suffix of an entry changes nothing: installer:ro still hands over a writable mount, and
    // reader:rw one for reading. It is cut off before a container is named, so container:f00d:ro
    // is reported as f00d. A name that is no service of the file is refused too.
    const Case cases[] = {
        {{"reader", "reader:rw"}, {}},
        {{"postgres"}, {svc("mounts 'pg'" + via + "postgres'), which only core, postgres may")}},
        {{"installer:ro"},
         {svc("mounts 'code'" + via + "installer') so it can write it; it may only read it")}},
        {{"hub:ro"},
         {svc("mounts 'code'" + via + "installer') so it can write it; it may only read it")}},
        {{"loop"},
         {svc("mounts 'code'" + via + "installer') so it can write it; it may only read it")}},
        {{"container:vesk-postgres-1", "container:f00d:ro", "nobody"},
         {svc("takes the mounts of the container 'vesk-postgres-1' (volumes_from), which this "
              "check cannot see"),
          svc("takes the mounts of the container 'f00d' (volumes_from), which this check cannot "
              "see"),
          svc("takes the mounts of 'nobody' (volumes_from), which is no service of the stack "
              "file")}},
    };
    for (const auto& c : cases) {
        json compose = {
            {"services", others},
            {"volumes", {{"code", json::object()}, {"pg", json::object()}}}};
        // Added to a fresh copy of the others for each case, so no entry carries over into the
        // next one.
        compose["services"]["svc"] = {{"image", base}, {"volumes_from", c.from}};
        Problems problems = StackPolicy::check(compose, {{"services", json::object()}}, loose, base,
                                               std::nullopt, std::string("{}"));
        // The others are checked as well and may have problems of their own, such as reader, which
        // the policy does not list for code. Searching with the quotes matters: a list of allowed
        // services is written without them, so a plain svc could match in a message about someone
        // else.
        std::erase_if(problems,
                      [](const std::string& p) { return p.find("'svc'") == std::string::npos; });
        EXPECT_EQ(problems, c.expected) << c.from;
    }
}

TEST(StackPolicyServices, NamesOfTheReleasedServicesStayTheirs) {
    // Lookups by name from the protected core must not reach another container.
    const json names = json::parse(R"({"format":1,"top_level":["services"],
        "service_keys":["image","networks","links","external_links"]})");
    // The three ways to write networks: an object with null, an object with aliases, and a list.
    // The names to keep free are the services and their aliases, here db for postgres and
    // svc-alias for svc.
    const json reference = json::parse(R"({"services":{
        "core":{"networks":{"default":null,"inner":null}},
        "postgres":{"networks":{"inner":{"aliases":["db"]}}},
        "keyproxy":{"networks":["inner"]},
        "svc":{"networks":{"default":{"aliases":["svc-alias"]}}}}})");
    // The policy parameter hides the shared one in here, so each call says which of the two it
    // means.
    auto check = [&](const std::string& name, const char* service, const json& policy) {
        json compose = {{"services", {{name, json::parse(service)}}}};
        return StackPolicy::check(compose, reference, policy, base, std::nullopt);
    };
    const std::string given = ", a name that is the release's to give";
    struct Case {
        std::string name;
        const char* service;
        Problems expected;
    };
    // A service may use its own name and its released aliases, and new ones such as "mine". Names
    // are compared without regard to case, so DB is postgres's db. A link may call a service by
    // its own name, but "core:db" would hand out an alias that belongs to postgres. An external
    // link points outside the stack file, so there even "postgres" under its own name is refused.
    // Of the settings on a network priority passes, and the refused ones come in sorted order.
    const Case cases[] = {
        {"svc",
         R"({"networks":{"default":{"aliases":["svc-alias","svc","mine"]},"inner":null}})",
         {}},
        {"svc",
         R"({"networks":{"default":{"aliases":["postgres","DB","Keyproxy"]}}})",
         {svc("answers to 'postgres' on the network 'default'" + given),
          svc("answers to 'DB' on the network 'default'" + given),
          svc("answers to 'Keyproxy' on the network 'default'" + given)}},
        {"svc",
         R"({"networks":{"inner":{"priority":1,"mac_address":"02:42:ac:11:00:02",
             "ipv4_address":"172.18.0.2","ipv6_address":"fd00::2","driver_opts":{"a":"b"}}}})",
         {svc("sets 'driver_opts' on the network 'inner', which is not allowed"),
          svc("sets 'ipv4_address' on the network 'inner', which is not allowed"),
          svc("sets 'ipv6_address' on the network 'inner', which is not allowed"),
          svc("sets 'mac_address' on the network 'inner', which is not allowed")}},
        {"svc",
         R"({"links":["evil:postgres","postgres","postgres:postgres","evil:helper","core:db"]})",
         {svc("knows 'evil' as 'postgres' (links)" + given),
          svc("knows 'core' as 'db' (links)" + given)}},
        {"svc",
         R"({"external_links":["postgres","other:keyproxy","other:cache"]})",
         {svc("knows 'postgres' as 'postgres' (external_links)" + given),
          svc("knows 'other' as 'keyproxy' (external_links)" + given)}},
        // A service of its own named as the release's alias answers to that name as well.
        {"db", R"({"image":"x"})", {"the service 'db' answers to 'db'" + given}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.name, c.service, names), c.expected) << c.service;
    }
    // Links that the policy does not let through are refused by the key rule alone.
    EXPECT_EQ(
        check("svc", R"({"links":["evil:postgres"]})", policy),
        (Problems{svc("sets 'links', which is not allowed"),
                  svc("runs ''; it runs on the release's base, or on an image built on it")}));
}

TEST(StackPolicyServices, EnvironmentFilesStayInTheStackFolder) {
    test::TempHome home;
    const fs::path stack = home.path() / "stack";
    home.write(stack / "own.env", "A=1\n");
    home.write(stack / "sub" / "more.env", "A=1\n");
    // Another folder whose name begins like the stack's; a comparison of plain text would let it
    // through.
    home.write(home.path() / "stack-other" / "x.env", "A=1\n");
    home.write(home.path() / "secrets" / "keys.env", "A=1\n");
    fs::create_symlink(home.path() / "secrets" / "keys.env", stack / "out.env");
    fs::create_symlink(stack / "own.env", stack / "in.env");
    // The target is never written. The case below differs from not-yet.env, which is missing as
    // well but is not a link.
    fs::create_symlink(stack / "gone.env", stack / "dangling.env");
    // A link to itself, which cannot be resolved to any file, so the check has to cope with an
    // error and refuse.
    fs::create_symlink(stack / "loop.env", stack / "loop.env");
    fs::create_symlink(home.path() / "secrets", stack / "secrets");
    fs::create_symlink(stack, home.path() / "stack-link");

    // Lies outside the stack folder and is never written: it passes because the release names the
    // same path.
    const std::string released = (home.path() / "release" / "stack.env").string();
    // Pinned keys and base are as they should be, which leaves env_file as the only thing to
    // judge.
    auto envService = [&](const json& envFile) {
        return json{{"image", base},
                    {"user", "1000"},
                    {"healthcheck", json::parse(R"({"retries":3,"test":["CMD","true"]})")},
                    {"env_file", envFile}};
    };
    const json releasedService =
        envService(json::array({{{"path", released}, {"required", true}}}));
    auto refused = [](const std::string& path) {
        return svc("reads " + path +
                   " into its settings (env_file), a file outside its own folder");
    };
    auto at = [&](const std::string& relative) { return (home.path() / relative).string(); };

    struct Case {
        std::string path;
        bool passes;
    };
    // What counts is where a path leads, not how it is written. sub/../own.env stays inside, while
    // sub/../../secrets climbs from sub to the stack, then to the home folder, and is out. A file
    // that does not exist yet may be named; the stack folder itself and a relative path may not.
    // The last text is built with its length of 24, so that the zero byte stays in: read only up
    // to it, the path would be stack/own.env, which passes.
    const Case cases[] = {
        {released, true},
        {at("stack/own.env"), true},
        {at("stack/not-yet.env"), true},
        {at("stack/sub/../own.env"), true},
        {at("stack/sub/more.env"), true},
        {at("stack/in.env"), true},
        {at("stack-link/own.env"), true},
        {at("stack"), false},
        {at("stack-other/x.env"), false},
        {at("stack/../secrets/keys.env"), false},
        {at("stack/sub/../../secrets/keys.env"), false},
        {at("stack/out.env"), false},
        {at("stack/secrets/keys.env"), false},
        {at("stack/dangling.env"), false},
        {at("stack/loop.env"), false},
        {at("secrets/keys.env"), false},
        {"relative.env", false},
        {at("stack/own.env") + std::string("\0/../../secrets/keys.env", 24), false},
    };
    // A service the release hands a settings file keeps its env_file exactly as released, which
    // another rule says; here only where each file lies is under test.
    auto whereFilesLie = [](Problems problems) {
        // Matches on part of the wording, so a change to that message has to be made here too, or
        // these cases fail on a problem they are not about.
        std::erase_if(problems, [](const std::string& p) {
            return p.find("the release hands it the secrets") != std::string::npos;
        });
        return problems;
    };
    for (const auto& c : cases) {
        // The same path as a bare string, in a list, and as an object in a list. All three get the
        // same verdict, and required being false does not excuse a file that lies outside.
        for (const json& form : {json(c.path), json::array({c.path}),
                                 json::array({{{"path", c.path}, {"required", false}}})}) {
            // The message repeats the path as given, including ".." and the zero byte.
            EXPECT_EQ(whereFilesLie(problemsOf(envService(form), releasedService, "svc", stack)),
                      c.passes ? Problems{} : Problems{refused(c.path)})
                << c.path << " " << form.dump();
        }
    }
    // Without a stack folder only the release's own files pass.
    EXPECT_EQ(whereFilesLie(problemsOf(envService(json::array({released, at("stack/own.env")})),
                                       releasedService)),
              (Problems{refused(at("stack/own.env"))}));
    // The stack folder reached through a link is the folder it leads to.
    EXPECT_EQ(whereFilesLie(problemsOf(envService(at("stack/own.env")), releasedService, "svc",
                                       home.path() / "stack-link")),
              Problems{});
}

TEST(StackPolicyServices, ListReaders) {
    // An object gives its keys, which JSON keeps sorted, so a comes first although b is written
    // first. A list keeps its own order, and any other value gives nothing instead of failing.
    EXPECT_EQ(StackPolicy::names(json::parse(R"({"b":null,"a":{}})")), (Problems{"a", "b"}));
    EXPECT_EQ(StackPolicy::names(json::parse(R"(["b","a"])")), (Problems{"b", "a"}));
    EXPECT_TRUE(StackPolicy::names(json("a")).empty());
    // Entries without a usable path are passed over: one has a number for its path, the other is a
    // number itself.
    EXPECT_EQ(StackPolicy::envFiles(
                  json::parse(R"(["a.env",{"path":"b.env","required":false},{"path":3},7])")),
              (Problems{"a.env", "b.env"}));
    EXPECT_EQ(StackPolicy::envFiles(json("a.env")), (Problems{"a.env"}));
    // A single object counts as a list of one, just as a single string does.
    EXPECT_EQ(StackPolicy::envFiles(json::parse(R"({"path":"a.env"})")), (Problems{"a.env"}));
    EXPECT_TRUE(StackPolicy::envFiles(json()).empty());
}

} // namespace
} // namespace stack_policy_service_test
} // namespace vesk
