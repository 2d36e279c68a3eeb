// The data model of a run: the fixed table of courses, the record kept for
// each entered course time, and how times are added up and shown.
#ifndef TIMECALC_RECORDS_H
#define TIMECALC_RECORDS_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace timecalc {

// The courses of the bonus circuit, in the order they are asked for and
// listed. The number of courses is this table's length and nothing else.
inline constexpr std::array courses{
    std::string_view{"Vuzavovo Reru"}, std::string_view{"Mount Mayhem"},
    std::string_view{"Inferno Isle"},  std::string_view{"Sunset Sands"},
    std::string_view{"Metro Madness"}, std::string_view{"Wicked Woods"},
};

// One entered course time: a table from key to value holding exactly the keys
// "min", "sec" and "hun". Read a value with at(): a missing key throws
// std::out_of_range, which no stored record can cause.
using CourseTime = std::map<std::string, std::int32_t, std::less<>>;

// The times entered so far; position k holds the time for courses[k].
using Runs = std::vector<CourseTime>;

// A time as minutes, seconds and hundredths.
struct Totals {
  std::int32_t minutes = 0;
  std::int32_t seconds = 0;
  std::int32_t hundredths = 0;

  friend bool operator==(const Totals&, const Totals&) = default;
};

// Adds up all records, then carries hundredths into seconds and seconds into
// minutes. Minutes are not carried further. The records hold values as
// entered (each 0 to 99), so the sums cannot overflow.
[[nodiscard]] Totals sumRuns(const Runs& runs);

// The time as text, "M:SS.hh": minutes without leading zeros, seconds and
// hundredths as two digits each.
[[nodiscard]] std::string formatTime(std::int32_t minutes, std::int32_t seconds,
                                     std::int32_t hundredths);

}  // namespace timecalc

#endif  // TIMECALC_RECORDS_H
