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


namespace record {

std::string FateWord(Fate fate) {
  switch (fate) {
    case Fate::kPublished: return "published";
    case Fate::kRejected: return "rejected";
    case Fate::kUnfinished: break;
  }
  return "unfinished";
}

}  // namespace record
}  // namespace cli
