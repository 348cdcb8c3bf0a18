#pragma once

namespace vesk::test {

// Where a test's child process is killed: around a rename (crashAtRename) or around an outside
// command (runCrashing). One type for both, so a test can use both helpers.
enum class CrashWhen { beforeRename, afterRename, beforeCommand, afterCommand };

} // namespace vesk::test
