#pragma once

#include "hostd/Hostd.h"

// The commands of vesk-hostd, one function each; each gives the process's exit status.
namespace vesk::hostd {

// Prints one look at the machine and the containers and what the person wants, as JSON. Reads
// only.
int status(Hostd& hostd);
// Shows the release in use, the one kept for going back and the last update check. Reads only.
int release(Hostd& hostd);

} // namespace vesk::hostd
