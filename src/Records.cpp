#include "Records.h"

#include <cstdio>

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

std::string formatTime(std::int32_t minutes, std::int32_t seconds, std::int32_t hundredths) {
  // Room for three full-width 32-bit values and the separators.
  std::array<char, 48> text{};
  const int length =
      std::snprintf(text.data(), text.size(), "%d:%02d.%02d", static_cast<int>(minutes),
                    static_cast<int>(seconds), static_cast<int>(hundredths));
  return {text.data(), static_cast<std::size_t>(length)};
}

}  // namespace timecalc
