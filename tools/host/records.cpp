/*
 * Puts job ends, disc fates and the queues left out of discovery into words, each function from
 * its arguments alone.
 */
#include "host/records.h"

namespace cli {

std::string JobEndWord(JobEnd end) {
  switch (end) {
    case JobEnd::kDone: return "done";
    case JobEnd::kCancelled: return "cancelled";
    case JobEnd::kRobotError: return "robot error";
    case JobEnd::kGivenUp: return "given up";
    case JobEnd::kTimedOut: return "timed out";
  }
  return "?";
}


std::string SilentQueuesText(const std::vector<record::SilentQueue> &silent) {
  // An empty list still gives a text, "0 queues did not answer as a robot: ".
  std::string text = std::to_string(silent.size()) + (silent.size() == 1 ? " queue" : " queues") +
                     " did not answer as a robot: ";
  for (size_t i = 0; i < silent.size(); ++i)
    text += (i ? ", " : "") + silent[i].queue + " (" + silent[i].why + ")";
  return text;
}

namespace record {

std::string FateWord(Fate fate) {
  switch (fate) {
    case Fate::kPublished: return "published";
    case Fate::kRejected: return "rejected";
    case Fate::kUnfinished: break;
  }
  // Reached by kUnfinished and by a value with no enumerator, such as the 3 that DiscRecord's
  // two-bit field has room for.
  return "unfinished";
}

}  // namespace record
}  // namespace cli
