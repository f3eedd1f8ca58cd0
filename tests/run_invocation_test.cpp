// How a run records its start: the time in ISO 8601 with the zone's offset, the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/run_invocation.h"

namespace velunor {
namespace {

// Sets TZ for the scope and puts the previous one back after.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(RunInvocation, StartTimeIsIso8601WithTheZonesOffset) {
  // 2026-01-02T03:04:05Z; zones east and west of UTC, whole and half hours, and summer time.
  const std::time_t winter = 1767323045;
  const std::time_t summer = winter + 182 * 86400;  // 2026-07-03
  struct Case {
    const char* zone;
    std::time_t when;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC0", winter, "2026-01-02T03:04:05+00:00"},
      {"IST-5:30", winter, "2026-01-02T08:34:05+05:30"},
      {"NST3:30", winter, "2026-01-01T23:34:05-03:30"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", winter, "2026-01-02T04:04:05+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "2026-07-03T05:04:05+02:00"},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(iso8601_local(c.when), c.expected) << c.zone;
  }
}

TEST(RunInvocation, KeepsTheCommandLineAndTheFolderItStartedIn) {
  const char* argv[] = {"velunor", "--report", "a b.json", ""};
  const RunInvocation run = start_invocation(4, argv);
  EXPECT_EQ(run.argv, (std::vector<std::string>{"velunor", "--report", "a b.json", ""}));
  EXPECT_EQ(run.working_folder, std::filesystem::current_path().string());
  EXPECT_FALSE(run.complete);
  EXPECT_TRUE(run.report_file.empty());
  EXPECT_EQ(run.start_time.size(), std::string("2026-01-02T03:04:05+00:00").size());
}

}  // namespace
}  // namespace velunor
