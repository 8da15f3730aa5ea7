// What tlhost run refuses before it loads the service: settings the module would only trip over
// later, in silence, or that would spoil the installed service's own state.
#ifndef TLHOST_RUN_GUARDS_H
#define TLHOST_RUN_GUARDS_H

#include <string>

namespace tlhost {

// Empty when TL_FEEDBACK_URL and TL_FEEDBACK_FALLBACK_URL (as the environment holds them now,
// the service's configuration file included) are usable server URLs or unset; otherwise the
// setting, its origin and the rule in words.
std::string ServerSettingsProblem();

// Empty unless `simulatedClock` and the data directory in force is the installed service's (under
// the built-in /var/lib): a rehearsal there would write simulated times into the service's
// history. Then why, and what to give instead.
std::string RehearsalProblem(bool simulatedClock);

}  // namespace tlhost

#endif
