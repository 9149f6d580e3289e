// Test helper: runs a test under a fixed local time zone (TZ), restoring the
// previous setting afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace dyo::pstore::testing {

class FixedTimeZone {
 public:
  explicit FixedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~FixedTimeZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  FixedTimeZone(const FixedTimeZone&) = delete;
  FixedTimeZone& operator=(const FixedTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

// Eight hours east of UTC: an offset written as "+08:00".
inline constexpr char kPlusEight[] = "CST-8";

}  // namespace dyo::pstore::testing
