/*
 * Collects lock-order breaks from any thread in one process-wide list behind its own mutex; a
 * watch installs the recording handler, empties what an earlier watch left, and restores the
 * previous handler when destroyed.
 */
#include "testing/lock_order_watch.h"

#include <mutex>
#include <utility>

namespace discrobot::testing {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_breaks;

void Record(LockRank taking, LockRank held) {
  std::lock_guard hold(g_mutex);
  g_breaks.push_back(std::string(LockName(taking)) + " under " + LockName(held));
}

}  // namespace

LockOrderWatch::LockOrderWatch() : previous_(SetLockOrderHandler(Record)) { Take(); }

LockOrderWatch::~LockOrderWatch() { SetLockOrderHandler(previous_); }

std::vector<std::string> LockOrderWatch::Take() {
  std::lock_guard hold(g_mutex);
  return std::exchange(g_breaks, {});
}

}  // namespace discrobot::testing
