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
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

  // Each piece of the header that starts with `opening` and runs to the
  // first `closing` after it (the closing text included).
  auto pieces = [&](const std::string &opening, const std::string &closing) {
    std::vector<std::string> found;
    for (size_t at = header.find(opening); at != std::string::npos; at = header.find(opening, at + 1)) {
      const size_t stop = header.find(closing, at);
      if (stop == std::string::npos) break;
      found.push_back(header.substr(at, stop + closing.size() - at));
    }
    return found;
  };

  std::set<std::string> declared;
  for (const std::string &declaration : pieces("DISCROBOT_API uint32_t DISCROBOT_CALL", ";")) {
    const size_t name = declaration.find("Robot_");
    const size_t paren = declaration.find('(', name);
    if (name == std::string::npos || paren == std::string::npos) continue;
    const std::string function = Collapse(declaration.substr(name, paren - name));
    declared.insert(function);
    must_quote(function, declaration);
  }
  if (declared.size() != kExports) {
    Fail("the header declares " + std::to_string(declared.size()) + " functions, not " +
         std::to_string(kExports));
  }

  const std::string record_start = "typedef struct ";
  for (size_t at = header.find(record_start); at != std::string::npos;
       at = header.find(record_start, at + 1)) {
    const size_t name_at = at + record_start.size();
    const std::string name = header.substr(name_at, header.find(' ', name_at) - name_at);
    const std::string closing = "} " + name + ";";
    const size_t stop = header.find(closing, at);
    if (stop == std::string::npos) {
      Fail(name + " is not a record the check can read");
      continue;
    }
    must_quote(name, header.substr(at, stop + closing.size() - at));
  }
  for (const std::string &callback : pieces("typedef void (DISCROBOT_CALL", ";")) {
    must_quote("the callback type", callback);
  }

  const char *const families[] = {"RES_", "SYSSTATE_", "SYSERR_", "LOCATION_", "SYSACTION_", "OPTION_",
                                  "ROBOTINFO2_"};
  std::istringstream header_lines(header);
  for (std::string line; std::getline(header_lines, line);) {
    std::istringstream words(line);
    std::string define, name, value;
    if (!(words >> define >> name >> value) || define != "#define") continue;
    bool ours = false;
    for (const char *family : families) ours = ours || name.rfind(family, 0) == 0;
    if (!ours) continue;
    if (!value.empty() && value.back() == 'u') value.pop_back();
    const std::string row = "| `" + name + "` | " + value + " |";
    if (quoted.find(row) == std::string::npos) Fail(name + " has no row \"" + row + "\"");
  }

  std::map<std::string, int> sections;
  std::istringstream lines(doc);
  const std::string heading = "### `Robot_";
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.rfind(heading, 0) != 0 || line.back() != '`') continue;
    ++sections[line.substr(5, line.size() - 6)];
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
