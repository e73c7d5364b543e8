// The members of one JSON object of a recording's line, built as text.
//
// A recording must never change what the library does, so nothing here
// throws: a member that cannot be had for want of memory marks the object
// broken, and the recorder drops a broken line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "discrobot/port.h"

namespace discrobot::port::record {

class Members {
 public:
  // A key of null adds a bare value (an array's element).
  Members &Num(const char *key, uint64_t value) noexcept;
  Members &Signed(const char *key, int64_t value) noexcept;
  // A C string as its bytes (null: JSON null); at most max_bytes of it.
  Members &Str(const char *key, const char *text, size_t max_bytes = kMaxText) noexcept;
  // Bytes as lowercase hex; null data with a length other than 0 is null.
  Members &Hex(const char *key, const void *data, size_t length) noexcept;
  Members &Null(const char *key) noexcept;
  // true for a pointer given, null for a null one.
  Members &Given(const char *key, const void *pointer) noexcept;
  Members &Open(const char *key) noexcept;  // an object, closed by Close
  Members &Close() noexcept;
  Members &OpenArray(const char *key) noexcept;
  Members &CloseArray() noexcept;

  bool broken() const { return broken_; }
  // The members without their braces.
  const std::string &text() const { return text_; }

  // The longest string taken from a pointer whose end nothing else bounds.
  static constexpr size_t kMaxText = 4096;

 private:
  void Key(const char *key);
  template <class Body>
  Members &Guard(Body body) noexcept;

  std::string text_;
  bool broken_ = false;
};

// A C string as a JSON string, quotes included, onto out.
void AppendString(std::string &out, const char *text, size_t length);

// A level-2 printer record by its members. base and size bound the strings
// that point into the caller's buffer (null base: none known).
void PrinterInfo(Members &m, const char *key, const discrobot_printer_info_2 &info,
                 const uint8_t *base, size_t size) noexcept;

}  // namespace discrobot::port::record
