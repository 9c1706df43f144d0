/*
 * Swaps TZ for an object's lifetime, calling tzset after each change; a TZ that was unset before
 * is unset again.
 */
#include "support/TimeZoneSetting.hpp"

#include <cstdlib>
#include <ctime>

namespace test_support {

TimeZoneSetting::TimeZoneSetting(const char* zone) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

TimeZoneSetting::~TimeZoneSetting() {
  if (old_)
    ::setenv("TZ", old_->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace test_support
