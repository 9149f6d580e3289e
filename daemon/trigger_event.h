// The common frame of the volume, link and service triggers: one request
// thread at a time evaluates an event kind under its event mutex; a second
// report while it runs only raises the event's flag, and the evaluation
// repeats until the flag stays clear.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "daemon/state_controller_state.h"

namespace dyo::trig {

// The log lines of one event kind.
struct EventTexts {
  const char* setFlagFailed;   // the flag could not be raised
  const char* busy;            // another thread holds the event mutex
  const char* noFlag;          // the flag was not there to take
  const char* unlockFailed;    // the mutex could not be released
  const char* flagReadFailed;  // the flag could not be looked at again
  const char* again;           // the flag came back: evaluate again
};

// What an evaluation came to.
enum class Outcome { kNothing, kFailoverStarted, kFailed };

// Raises the flag `flagKey` (an HA status key), then runs `evaluate` under
// the event mutex of `event` while the flag keeps coming back. Unless a
// failover was started, the pair's health is checked again at the end.
// 0, or -1 when an evaluation failed or the flag could not be raised.
int RunEvent(sc::Event event, int flagKey, const EventTexts& texts, const std::function<Outcome()>& evaluate);

// The pair's health evaluated again ("Failed to check runtime status").
void RecheckHealth();

// The names joined with ",".
std::string JoinNames(const std::vector<std::string>& names);

// True when a takeover, switchover or failover runs.
bool MoveRunning();

}  // namespace dyo::trig
