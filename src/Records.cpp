#include "Records.h"

#include <string>

namespace timecalc {

Totals sumRuns(const Runs& runs) {
  Totals totals;
  for (const CourseTime& time : runs) {
    totals.minutes += time.at("min");
    totals.seconds += time.at("sec");
    totals.hundredths += time.at("hun");
  }
  // Hundredths first: their carry can push the seconds past 59.
  while (totals.hundredths >= 100) {
    ++totals.seconds;
    totals.hundredths -= 100;
  }
  while (totals.seconds >= 60) {
    ++totals.minutes;
    totals.seconds -= 60;
  }
  return totals;
}

// The three values come in the order the time is written in, M:SS.hh.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
std::string formatTime(std::int32_t minutes, std::int32_t seconds, std::int32_t hundredths) {
  // As "%d:%02d.%02d" gives it, without printf's machinery (a third of the
  // page's program): a value of one digit is padded to two with a zero;
  // any other, negative ones included, is shown as it is.
  std::string text = std::to_string(minutes);
  const auto twoDigits = [&text](std::int32_t value) {
    if (value >= 0 && value < 10) {
      text += '0';
    }
    text += std::to_string(value);
  };
  text += ':';
  twoDigits(seconds);
  text += '.';
  twoDigits(hundredths);
  return text;
}

}  // namespace timecalc
