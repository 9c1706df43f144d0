#pragma once

#include <optional>
#include <string>

namespace test_support {

/// Sets the time zone of this process (TZ) for the life of the object and puts the old value back
/// afterwards.
class TimeZoneSetting {
public:
  explicit TimeZoneSetting(const char* zone);
  ~TimeZoneSetting();
  TimeZoneSetting(const TimeZoneSetting&) = delete;
  TimeZoneSetting& operator=(const TimeZoneSetting&) = delete;

private:
  std::optional<std::string> old_;
};

}  // namespace test_support
