// A JSON Lines transcript read back for the tests: each event as one short
// line of its facts (kind, words, lengths, outcome), so that a test states
// the exchange it expects without the times and the hex of every byte.
#ifndef NORVANE_TESTS_SUPPORT_TRANSCRIPT_SUMMARY_H
#define NORVANE_TESTS_SUPPORT_TRANSCRIPT_SUMMARY_H

#include <string>

namespace TestSupport {

// One line per event, each ended by "\n":
//   open, close, dropped, unplug, replug, unmatched   the kind alone
//   command N w1 w2 ...                               N words
//   response h b1 ... [(sent N bytes)] [(silent)|(stall)|(error E)] [(zlp)]
//   data LENGTH [...as for a response]                LENGTH bytes as made
//   in BYTES [(error E)|(cancelled)]                  bytes received
//   write refused (error E) | write never taken | write took N of M bytes
//   (N lines lost) | (1 line lost)
//   mismatch N w1 ... recorded r1 ... | mismatch N w1 ... past the end
//   note TEXT
// A line that is not a well-formed event (not one JSON object, no whole
// time, times going back, a response whose bytes are not its words) gives
// "bad line N: why" in its place.
std::string Summary(const std::string& transcript);

}  // namespace TestSupport

#endif  // NORVANE_TESTS_SUPPORT_TRANSCRIPT_SUMMARY_H
