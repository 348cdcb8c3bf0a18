#pragma once

namespace vesk::hostd {

inline constexpr const char* refusedAsRoot =
    "vesk-hostd will not run as root; the boot daemon must name a user";

// The seconds between two passes of the watch loop when VESK_HOSTD_INTERVAL does not give them.
inline constexpr double defaultInterval = 20;
// The longest pause taken from VESK_HOSTD_INTERVAL: a day. A watcher that looks less often than
// that no longer keeps Vesk running.
inline constexpr double longestInterval = 86400;

// The pause the watch loop takes after each pass, from the value of VESK_HOSTD_INTERVAL (null
// when it is not set). The whole value must be a decimal number ("5", "2.5", "1e1", no blanks
// around it); only a finite one from 0 to longestInterval is taken, anything else gives
// defaultInterval.
double watchInterval(const char* value);

} // namespace vesk::hostd
