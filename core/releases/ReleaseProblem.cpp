/*
 * Builds the sentence a person reads for each kind of refusal, with the detail placed inside it.
 */
#include "core/releases/ReleaseProblem.h"

namespace vesk {

// Static because the constructor calls it to initialise the Error base, before kind_ and detail_
// exist.
std::string ReleaseProblem::sentence(Kind kind, const std::string& detail) {
    switch (kind) {
    case Kind::notARelease:
        return "It is not a release of Vesk's stack (" + detail + ").";
    case Kind::unknownKey:
        return "It is signed with a key this app does not know (" + detail + ").";
    case Kind::wrongChannel:
        return "It is for the " + detail + " channel.";
    case Kind::doesNotHoldTogether:
        return "It does not hold together: " + detail + ".";
    case Kind::needsNewerApp:
        return "It needs Vesk for Mac " + detail +
               " or later. Download the newest Vesk for Mac from Quayside.";
    case Kind::otherLine:
        return "It is for base line " + detail +
               ", and a new line reaches this Vesk only with a new version of Vesk for Mac.";
    case Kind::badSignature:
        return "Its signature is not good.";
    }
    // Only a value outside the enumerators gets here. Without a default case, compilers can warn
    // when a new kind has no sentence.
    return "It is not a release of Vesk's stack.";
}

} // namespace vesk
