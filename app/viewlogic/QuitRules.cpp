/*
 * Decides whether a quit request needs the person's answer and turns that answer into a reply;
 * without a question the app quits at once.
 */
#include "app/viewlogic/QuitRules.h"

namespace vesk::QuitRules {

bool asks(const Facts& facts) {
    return !facts.confirmed && !facts.systemQuitting && !facts.relaunching && facts.setupDone;
}

Reply reply(const Facts& facts, bool confirms) {
    if (!asks(facts)) {
        return Reply::now;
    }
    return confirms ? Reply::later : Reply::cancel;
}

} // namespace vesk::QuitRules
