// Every sleep, poll interval and time-out of the system goes through here.
// The setting DYO_TIME_SCALE (default 1) multiplies every duration, so tests
// and the simulated chassis can run the system's timings faster together.
#pragma once

#include <chrono>

namespace dyo {

using Duration = std::chrono::duration<double>;  // seconds, possibly fractional

// The factor read from DYO_TIME_SCALE: a positive number, 1 when unset or bad.
double TimeScale();

// `nominal` scaled by TimeScale().
Duration Scaled(Duration nominal);

// Sleeps for the scaled `nominal` duration; restarts after signals.
void SleepFor(Duration nominal);

// Monotonic time, for measuring scaled time-outs.
std::chrono::steady_clock::time_point MonotonicNow();

}  // namespace dyo
