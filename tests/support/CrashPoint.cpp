#include "tests/support/CrashPoint.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Set only in a forked child, before its work starts.
int crashAt = 0;
vesk::test::CrashWhen crashWhen = vesk::test::CrashWhen::beforeRename;
int renamesSeen = 0;

using RenameFunction = int (*)(const char*, const char*);

RenameFunction realRename() {
    static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
    return real;
}

} // namespace

// Stands in for the C library's rename in every program that links this file: it forwards every
// call, and only in an armed child does it kill the process at the chosen point.
extern "C" int rename(const char* from, const char* to) {
    if (crashAt == 0) {
        return realRename()(from, to);
    }
    const int seen = ++renamesSeen;
    if (seen == crashAt && crashWhen == vesk::test::CrashWhen::beforeRename) {
        ::kill(::getpid(), SIGKILL);
    }
    const int result = realRename()(from, to);
    if (seen == crashAt && crashWhen == vesk::test::CrashWhen::afterRename) {
        ::kill(::getpid(), SIGKILL);
    }
    return result;
}

namespace vesk::test {

bool crashAtRename(int which, CrashWhen when, const std::function<void()>& work) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        crashAt = which;
        crashWhen = when;
        renamesSeen = 0;
        int status = 0;
        try {
            work();
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace vesk::test
