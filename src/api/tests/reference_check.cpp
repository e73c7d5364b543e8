// reference_check <robot.h> <reference.md>
//
// Keeps the host reference and the header together. Fails unless
//  - the header declares the library's 26 functions,
//  - every function declaration, record and the callback type of the header
//    is quoted in the reference as the header has it (whitespace aside),
//  - every result, state, error, location, action and option constant of
//    the header appears in a table row of the reference with its value,
//  - every function has exactly one section ("### `Robot_...`") and no
//    other function has one.
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr size_t kExports = 26;

std::string Read(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Collapse(const std::string &text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

int failures = 0;

void Fail(const std::string &what) {
  std::fprintf(stderr, "reference_check: %s\n", what.c_str());
  ++failures;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reference_check <robot.h> <reference.md>\n");
    return 2;
  }
  const std::string header = Read(argv[1]);
  const std::string doc = Read(argv[2]);
  if (header.empty() || doc.empty()) {
    Fail("cannot read the header or the reference");
    return 1;
  }
  const std::string quoted = Collapse(doc);
  auto must_quote = [&](const std::string &what, const std::string &text) {
    if (quoted.find(Collapse(text)) == std::string::npos) Fail(what + " is not quoted as the header has it");
  };

  std::set<std::string> declared;
  const std::regex function(R"(DISCROBOT_API uint32_t DISCROBOT_CALL\s+(Robot_\w+)\s*\([^;]*\);)");
  for (std::sregex_iterator m(header.begin(), header.end(), function), end; m != end; ++m) {
    declared.insert((*m)[1]);
    must_quote((*m)[1], (*m)[0]);
  }
  if (declared.size() != kExports) {
    Fail("the header declares " + std::to_string(declared.size()) + " functions, not " +
         std::to_string(kExports));
  }

  const std::regex record(R"(typedef struct (\w+) \{[^}]*\} (\w+);)");
  for (std::sregex_iterator m(header.begin(), header.end(), record), end; m != end; ++m) {
    must_quote((*m)[1], (*m)[0]);
  }
  const std::regex callback(R"(typedef void \(DISCROBOT_CALL \*(\w+)\)\([^;]*\);)");
  for (std::sregex_iterator m(header.begin(), header.end(), callback), end; m != end; ++m) {
    must_quote((*m)[1], (*m)[0]);
  }

  const std::regex constant(
      R"(#define ((?:RES|SYSSTATE|SYSERR|LOCATION|SYSACTION|OPTION|ROBOTINFO2)_\w+)\s+(0x[0-9A-Fa-f]+|[0-9]+)u?\b)");
  for (std::sregex_iterator m(header.begin(), header.end(), constant), end; m != end; ++m) {
    const std::string row = "| `" + (*m)[1].str() + "` | " + (*m)[2].str() + " |";
    if (quoted.find(row) == std::string::npos) Fail((*m)[1].str() + " has no row \"" + row + "\"");
  }

  std::map<std::string, int> sections;
  std::istringstream lines(doc);
  const std::regex heading(R"(### `(Robot_\w+)`\s*)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, heading)) ++sections[m[1]];
  }
  for (const auto &name : declared) {
    if (sections[name] != 1) Fail(name + " has " + std::to_string(sections[name]) + " sections, not 1");
  }
  for (const auto &[name, count] : sections) {
    if (count > 0 && declared.count(name) == 0) Fail(name + " has a section but no declaration");
  }

  if (failures == 0) std::printf("reference_check: %zu functions, all quoted\n", declared.size());
  return failures == 0 ? 0 : 1;
}
