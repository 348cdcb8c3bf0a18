#pragma once

#include "tests/support/CrashWhen.h"

#include <functional>

// Kills a forked child at one chosen point of the atomic file writes it makes, so that a test can
// look at what a crash leaves on disk. Every replacement of a file ends in rename(2): the point is
// the n-th rename of the child, just before it (the new bytes are written to the temporary file,
// the old file still stands) or just after it (the new file stands, the folder not yet flushed).
namespace vesk::test {

// Runs `work` in a forked child and ends the child with SIGKILL at its `which`-th rename
// (counted from 1). Answers true when the child was killed there, false when `work` ended before
// reaching that rename (or failed otherwise). The parent's own renames are never touched.
bool crashAtRename(int which, CrashWhen when, const std::function<void()>& work);

} // namespace vesk::test
