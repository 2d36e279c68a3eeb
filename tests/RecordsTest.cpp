/*
 * Checks sumRuns and formatTime separately, each against a table of inputs and exact results.
 * EXPECT_EQ lets the loop go on after a mismatch, so one run reports every row that fails.
 */
#include "Records.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace timecalc {
namespace {

// Builds one run from its three labelled parts, so that a row can give bare numbers: courseTime(1,
// 23, 45) stands for 1:23.45.
CourseTime courseTime(std::int32_t min, std::int32_t sec, std::int32_t hun) {
  return {{"min", min}, {"sec", sec}, {"hun", hun}};
}

// Hundredths must carry before seconds, as their carry can fill a minute. Six runs of 9:59.99 give
// 594 hundredths, 94 and 5 carried; 354 + 5 = 359 seconds, 59 and 5 carried; 54 + 5 = 59 minutes.
TEST(SumRuns, CarriesHundredthsThenSeconds) {
  const struct {
    const char* name;
    Runs runs;
    Totals total;
  } cases[] = {
      {"no runs", {}, {0, 0, 0}},
      {"six zero times", Runs(6, courseTime(0, 0, 0)), {0, 0, 0}},
      {"six half seconds", Runs(6, courseTime(0, 0, 50)), {0, 3, 0}},
      {"six largest entries", Runs(6, courseTime(9, 59, 99)), {59, 59, 94}},
      {"99 hundredths, one short of a carry", Runs{courseTime(0, 0, 99)}, {0, 0, 99}},
      {"100 hundredths, just a carry", {courseTime(0, 0, 99), courseTime(0, 0, 1)}, {0, 1, 0}},
      {"59 seconds, one short of a carry",
       {courseTime(0, 30, 0), courseTime(0, 29, 0)},
       {0, 59, 0}},
      {"60 seconds, just a carry", {courseTime(0, 30, 0), courseTime(0, 30, 0)}, {1, 0, 0}},
      {"a hundredth carried through the seconds",
       {courseTime(0, 59, 99), courseTime(0, 0, 1)},
       {1, 0, 0}},
      {"minutes never carried", Runs(6, courseTime(9, 0, 0)), {54, 0, 0}},
      {"mixed", {courseTime(1, 23, 45), courseTime(0, 40, 60), courseTime(2, 0, 5)}, {4, 4, 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sumRuns(c.runs), c.total) << c.name;
  }
}

// Formatting only pads and never carries: 100 seconds stay "100", and a minus sign counts towards
// the two places, so -5 gets no zero.
TEST(FormatTime, ShowsMinutesPlainAndTheRestAsTwoDigits) {
  const struct {
    std::int32_t minutes, seconds, hundredths;
    const char* text;
  } cases[] = {
      {0, 0, 0, "0:00.00"},
      {0, 7, 30, "0:07.30"},
      {0, 5, 7, "0:05.07"},
      {12, 0, 5, "12:00.05"},
      {59, 59, 94, "59:59.94"},
      {1, 9, 10, "1:09.10"},
      {1, 100, 99, "1:100.99"},
      {-1, -5, -50, "-1:-5.-50"},
      {INT_MAX, INT_MAX, INT_MAX, "2147483647:2147483647.2147483647"},
      {INT_MIN, INT_MIN, INT_MIN, "-2147483648:-2147483648.-2147483648"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTime(c.minutes, c.seconds, c.hundredths), c.text);
  }
}

}  // namespace
}  // namespace timecalc
