// The JSON files a user names, a scenario and the simulated robots' state,
// as the host takes them: a regular file (platform.h), no larger and no
// deeper than these limits. docs/cli.md gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// A scenario is written by hand: a few kilobytes, and the simulator's
// largest robots (100,000 discs a bin) take a line each.
inline constexpr uint64_t kScenarioMostBytes = uint64_t{16} << 20;
// The state of the simulated robots grows with their discs: a robot of the
// simulator's most, 100,000 discs, keeps in about 1.4 MB, so this holds
// some forty of them, and is still read whole in memory.
inline constexpr uint64_t kStateMostBytes = uint64_t{64} << 20;
// No scenario or state nests deeper than ten levels. The JSON reader copies
// and writes values by calling itself a level at a time, and a text nested
// some 100,000 levels deep would end the process on its stack.
inline constexpr size_t kJsonMostDepth = 64;

// "16 MiB", the limits in words.
std::string MiB(uint64_t bytes);

// Whether the arrays and objects of a JSON text nest deeper than `most`
// levels, counted without parsing it (text in strings is skipped). A text
// that is no JSON is left to the parser to refuse.
bool NestsDeeperThan(const std::string &text, size_t most);

// The key of the first number written -0 in a parsed text ("" at the top
// or in a list of the top); none when there is none. A count is digits
// alone, and the simulator reads its part of a file as the command line
// writes it again, where -0 would come out as 0: the sign would be read
// one way here and another there. The text is no deeper than
// kJsonMostDepth.
template <typename Json>
std::optional<std::string> MinusZeroAt(const Json &value, const std::string &key = "") {
  if (value.is_number_integer() && !value.is_number_unsigned() && value.template get<int64_t>() == 0) return key;
  if (value.is_object())
    for (const auto &[name, member] : value.items())
      if (std::optional<std::string> at = MinusZeroAt(member, name)) return at;
  if (value.is_array())
    for (const auto &element : value)
      if (std::optional<std::string> at = MinusZeroAt(element, key)) return at;
  return std::nullopt;
}

}  // namespace cli
