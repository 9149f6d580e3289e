/*
 * Reads an optional speed-up factor from the environment and applies it to every sleep and
 * duration. Sleeps restart after signal interruptions.
 */
#include "platform/clock.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace dyo {

double TimeScale() {
  const char* text = std::getenv("DYO_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  // Any text that is not wholly a finite positive number falls back to 1. For example, "0.5x"
  // fails the end check and "0" fails the sign check, while "0.1" turns a nominal 2 s into 0.2 s.
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) return 1.0;
  return value;
}

Duration Scaled(Duration nominal) { return nominal * TimeScale(); }

void SleepFor(Duration nominal) {
  const double secs = Scaled(nominal).count();
  if (secs <= 0) return;
  struct timespec req {};
  req.tv_sec = static_cast<time_t>(secs);
  // The fraction goes to nanoseconds: 1.25 s gives tv_sec 1 and tv_nsec 250000000.
  req.tv_nsec = static_cast<long>((secs - static_cast<double>(req.tv_sec)) * 1e9);
  struct timespec rem {};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

std::chrono::steady_clock::time_point MonotonicNow() { return std::chrono::steady_clock::now(); }

}  // namespace dyo
