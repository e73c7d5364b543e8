// A recording's strings and bytes: every byte written so that a reader gets
// it back, whatever code page it came in.
#include <gtest/gtest.h>

#include <string>

#include "port/record_json.h"

namespace discrobot::port::record {
namespace {

struct TextCase {
  const char *name;
  std::string bytes;
  const char *json;
};

TEST(RecordJson, EveryByteOfAStringComesBackFromItsText) {
  const TextCase cases[] = {
      {"plain", "USB002", R"("USB002")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"control bytes", "\t\r\n\x01", R"("\u0009\u000d\u000a\u0001")"},
      {"Windows-1252 letters", "Ger\xE4te", R"("Ger\u00e4te")"},
      {"the top byte and DEL", "\xFF\x7F", R"("\u00ff\u007f")"},
  };
  for (const TextCase &c : cases) {
    Members m;
    m.Str("s", c.bytes.c_str());
    EXPECT_EQ(m.text(), std::string("\"s\":") + c.json) << c.name;
  }
  Members none;
  none.Str("s", nullptr).Str("cut", "abcdef", 3);
  EXPECT_EQ(none.text(), R"("s":null,"cut":"abc")");
}

TEST(RecordJson, BytesAsHexAndNestedMembersWithTheirCommas) {
  const unsigned char frame[] = {0x1B, 0x80, 0x00, 0xFF};
  Members m;
  m.Hex("data", frame, sizeof frame)
      .Hex("none", nullptr, 0)
      .Hex("lost", nullptr, 3)
      .Open("o")
      .Num("a", 1)
      .Signed("b", -2)
      .OpenArray("c")
      .Num(nullptr, 3)
      .Num(nullptr, 4)
      .CloseArray()
      .Given("p", frame)
      .Given("q", nullptr)
      .Close();
  EXPECT_EQ(m.text(),
            R"("data":"1b8000ff","none":"","lost":null,"o":{"a":1,"b":-2,"c":[3,4],"p":true,"q":null})");
}

}  // namespace
}  // namespace discrobot::port::record
