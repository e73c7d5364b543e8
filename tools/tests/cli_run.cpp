/*
 * Runs the discrobot program as a child and hands its output to the tests as text, lines or JSON
 * objects. Discrobot takes a Child to its end and returns a Ran, whose methods split the captured
 * text anew at each call, while WaitForLine reads from a child still running. The folder helpers
 * share one scratch object, whose counter keeps the state folders apart.
 */
#include "cli_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli_test {
namespace {

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// This program's scratch folder, with one state folder per run.
struct Scratch {
  std::filesystem::path dir;
  int runs = 0;
  Scratch() : dir(NewTempFolder("discrobot-cli-test-")) {}
  ~Scratch() {
    std::error_code ignored;
    // The error_code form does not throw on a failed removal, which in a destructor would end the
    // program.
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

Scratch &TheScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

std::string TempFolder() { return TheScratch().dir.string(); }

// Only makes up the name, state-1 at first; it does not create the folder.
std::string FreshStateHome() { return TempFolder() + "/state-" + std::to_string(++TheScratch().runs); }

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string ReadText(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Binary() { return DISCROBOT_CLI; }
std::string Scenario(const std::string &name) {
  return std::string(DISCROBOT_CLI_SCENARIOS) + "/" + name + ".json";
}

std::vector<std::string> Ran::OutLines() const { return Lines(out); }
std::vector<std::string> Ran::ErrLines() const { return Lines(err); }

std::vector<nlohmann::json> Ran::Objects() const {
  std::vector<nlohmann::json> objects;
  for (const std::string &line : OutLines()) {
    // With exceptions off, a bad line gives a discarded value, so the test fails with that line
    // shown and goes on.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    EXPECT_TRUE(j.is_object()) << line;
    objects.push_back(j);
  }
  return objects;
}

// Gives a null value when no object has this event.
nlohmann::json Ran::Last(const std::string &event) const {
  nlohmann::json found;
  for (const nlohmann::json &j : Objects())
    if (j.contains("event") && j["event"] == event) found = j;
  return found;
}

// seen_ moves past each line tested, so a later call goes on after the match; an unfinished line
// waits for its newline.
bool Child::WaitForLine(const std::function<bool(const std::string &)> &wanted,
                        std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    size_t newline;
    while ((newline = ran_.out.find('\n', seen_)) != std::string::npos) {
      const std::string line = ran_.out.substr(seen_, newline - seen_);
      seen_ = newline + 1;
      if (wanted(line)) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    if (!Pump(20)) return false;
  }
}

Ran Discrobot(const std::vector<std::string> &args, std::chrono::milliseconds limit, Start start) {
  Child child(args, start);
  return child.Finish(limit);
}

}  // namespace cli_test
