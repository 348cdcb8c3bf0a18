#pragma once

#include "hostd/Hostd.h"

// The commands of vesk-hostd, one function each; each gives the process's exit status.
namespace vesk::hostd {

// The boot run: the watch loop for the life of the process, with the pause between passes from
// VESK_HOSTD_INTERVAL. Refused (exitUsage) when run as root; otherwise it never returns.
int watch(Hostd& hostd);
// Prints one look at the machine and the containers and what the person wants, as JSON. Reads
// only.
int status(Hostd& hostd);
// Shows the release in use, the one kept for going back and the last update check. Reads only.
int release(Hostd& hostd);

// Looks for a newer release and applies it when Vesk is set up and wanted running, else records
// it as waiting; prints the outcome and the update status's note. Takes the change lock.
int check(Hostd& hostd);
// Re-applies the install's own stack file even when it did not change; prints what happened and
// the entries the stack policy refused. Takes the change lock.
int apply(Hostd& hostd);
// Goes back to the release kept before the current one; prints the outcome and the note. Takes
// the change lock.
int back(Hostd& hostd);

inline constexpr const char* restoreUsage =
    "usage: vesk-hostd restore <backup file, from vesk-hostd backups>";

// Lists the database backups, one full path a line. Reads only.
int backups(Hostd& hostd);
// Puts one backup back: exactly one argument, a path from "/" or a name in the backups folder.
// Takes the change lock; exitFailed when the backup was not put back.
int restore(Hostd& hostd);

inline constexpr const char* terminalUsage = "usage: vesk-hostd terminal-script linux|core";

// Removes Vesk's Linux machine and everything of it: `keep` saves and checks a copy of the data
// first, the wipe word erases everything. Any other word, or more than one, prints the wipe's
// usage (exitUsage). Takes the change lock; prints the report; exitFailed unless it is ok.
int wipeLinux(Hostd& hostd);
// Lists the kept copies of the data, newest first. Reads only.
int kept(Hostd& hostd);
// Brings the newest kept copy that was not brought back yet into Vesk's Linux machine, and marks
// it. Refused without the lock while Vesk is set up: a kept copy goes back only into the new
// machine after a wipe. Takes the change lock; exitFailed when nothing was brought back.
int bringBack(Hostd& hostd);
// Prints the script that opens a shell in Vesk's Linux machine (`linux`) or in its core container
// (`core`), as it is; writes no file and runs nothing.
int terminalScript(Hostd& hostd);

} // namespace vesk::hostd
