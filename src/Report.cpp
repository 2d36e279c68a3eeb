#include "Report.h"

namespace timecalc {

bool typedOnOutput(const ConsoleFacts& facts) {
  return facts.inputIsTerminal &&
         (facts.inputIsOutput || (facts.outputIsPipe && facts.inputIsError));
}

ReportPlacement placeReport(const ConsoleFacts& facts, bool outputMidLine, bool inputEnded) {
  // On a terminal, the prompt waits mid-line unless the key that ended the
  // input ended the line there as well.
  const bool midLineOnScreen = outputMidLine && !(inputEnded && facts.endOfInputEndsLine);
  // Where the report lands on the line the prompt waits on, it starts a line
  // of its own: a terminal that shows the output, itself or piped on to it as
  // by `| tee`, or else the very file standard output is. Otherwise what
  // follows the program on its terminal starts that line.
  const bool reportOnNewLine =
      facts.errorIsTerminal ? midLineOnScreen && (facts.outputIsTerminal || facts.outputIsPipe)
                            : outputMidLine && facts.errorIsOutput;
  return {
      .endOutputLine = midLineOnScreen && !reportOnNewLine && facts.outputIsTerminal,
      .reportOnNewLine = reportOnNewLine,
      // The output is still on its way to the terminal through its reader.
      .letReaderCatchUp = facts.errorIsTerminal && facts.outputIsPipe,
  };
}

}  // namespace timecalc
