// How TimeCalc fails: one exception type, thrown at the call that failed and
// reported by the top level. It carries the message for the player and the
// system's reason, when there is one.
#ifndef TIMECALC_FAILURE_H
#define TIMECALC_FAILURE_H

#include <stdexcept>
#include <string>
#include <system_error>

namespace timecalc {

class Failure : public std::system_error {
 public:
  // what() is the message, followed in brackets by the system's text for
  // `reason` when there is one: "Cannot write to standard output (No space
  // left on device)".
  explicit Failure(const std::string& message, std::error_code reason = {})
      : std::system_error(reason, message), report_(reportOf(message, reason)) {}

  // The same, with a reason in the program's own words, where no system call
  // gave one: "Cannot read standard input (not a regular file)".
  Failure(const std::string& message, const std::string& reason)
      : std::system_error(std::error_code(), message),
        ownReason_(reason),
        report_(message + " (" + reason + ')') {}

  [[nodiscard]] const char* what() const noexcept override { return report_.what(); }

  // The same failure under another message, with the same reason: a caller
  // that knows what the failed call was for says so in its own words.
  [[nodiscard]] Failure retold(const std::string& message) const {
    if (code()) {
      return Failure(message, code());
    }
    const std::string reason = ownReason_.what();
    return reason.empty() ? Failure(message) : Failure(message, reason);
  }

 private:
  static std::string reportOf(const std::string& message, std::error_code reason) {
    return reason ? message + " (" + reason.message() + ')' : message;
  }

  // Held as the standard exceptions hold their text: copied without failing.
  std::runtime_error ownReason_{""};
  std::runtime_error report_;
};

}  // namespace timecalc

#endif  // TIMECALC_FAILURE_H
