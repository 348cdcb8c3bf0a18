#pragma once

namespace vesk {

// Whether the app quits when asked to: the first rule that holds decides.
namespace QuitRules {

struct Facts {
    // The person already confirmed the quit question once.
    bool confirmed = false;
    // The desktop logs out, restarts or shuts down, or the system asked the app to end.
    bool systemQuitting = false;
    // The self-update relaunches the app.
    bool relaunching = false;
    bool setupDone = false;
};

enum class Reply {
    // Quit now, leaving Vesk as it is.
    now,
    // Stop Vesk first (waiting for a running operation), then quit.
    later,
    // Keep running; nothing changes.
    cancel,
};

// Whether the person must be asked before quitting.
bool asks(const Facts& facts);

// The reply to a quit request; `confirms` is the person's answer, read only when asked.
Reply reply(const Facts& facts, bool confirms);

} // namespace QuitRules

} // namespace vesk
