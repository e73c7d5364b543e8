/*
 * Words a byte limit in whole MiB, rounded down, and measures JSON nesting in one loop without
 * recursion, so a very deep text uses no extra stack.
 */
#include "world/user_json.h"

namespace cli {

std::string MiB(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

bool NestsDeeperThan(const std::string &text, size_t most) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so that \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With most 2, "[[" passes and the third "[" returns true at once.
      if (++depth > most) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace cli
