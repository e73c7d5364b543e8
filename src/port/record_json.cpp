#include "port/record_json.h"

#include <cstring>
#include <new>

namespace discrobot::port::record {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The length of text, looking at no more than max bytes.
size_t BoundedLength(const char *text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != '\0') ++n;
  return n;
}

}  // namespace

void AppendString(std::string &out, const char *text, size_t length) {
  out.push_back('"');
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out.push_back(static_cast<char>(byte));
    } else {
      // Every other byte as the code point of its value, so a reader gets
      // the bytes back whatever code page they were in.
      out.append("\\u00");
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  out.push_back('"');
}

template <class Body>
Members &Members::Guard(Body body) noexcept {
  if (broken_) return *this;
  try {
    body();
  } catch (...) {
    broken_ = true;
  }
  return *this;
}

void Members::Key(const char *key) {
  if (!text_.empty() && text_.back() != '{' && text_.back() != '[') text_.push_back(',');
  if (key == nullptr) return;
  text_.push_back('"');
  text_.append(key);
  text_.append("\":");
}

Members &Members::Num(const char *key, uint64_t value) noexcept {
  return Guard([&] {
    Key(key);
    text_.append(std::to_string(value));
  });
}

Members &Members::Signed(const char *key, int64_t value) noexcept {
  return Guard([&] {
    Key(key);
    text_.append(std::to_string(value));
  });
}

Members &Members::Str(const char *key, const char *text, size_t max_bytes) noexcept {
  return Guard([&] {
    Key(key);
    if (text == nullptr) {
      text_.append("null");
    } else {
      AppendString(text_, text, BoundedLength(text, max_bytes));
    }
  });
}

Members &Members::Hex(const char *key, const void *data, size_t length) noexcept {
  return Guard([&] {
    Key(key);
    if (data == nullptr && length != 0) {
      text_.append("null");
      return;
    }
    text_.reserve(text_.size() + 2 * length + 2);
    text_.push_back('"');
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length; ++i) {
      text_.push_back(kHexDigits[bytes[i] >> 4]);
      text_.push_back(kHexDigits[bytes[i] & 0x0F]);
    }
    text_.push_back('"');
  });
}

Members &Members::Null(const char *key) noexcept {
  return Guard([&] {
    Key(key);
    text_.append("null");
  });
}

Members &Members::Given(const char *key, const void *pointer) noexcept {
  return Guard([&] {
    Key(key);
    text_.append(pointer != nullptr ? "true" : "null");
  });
}

Members &Members::Open(const char *key) noexcept {
  return Guard([&] {
    Key(key);
    text_.push_back('{');
  });
}

Members &Members::Close() noexcept {
  return Guard([&] { text_.push_back('}'); });
}

Members &Members::OpenArray(const char *key) noexcept {
  return Guard([&] {
    Key(key);
    text_.push_back('[');
  });
}

Members &Members::CloseArray() noexcept {
  return Guard([&] { text_.push_back(']'); });
}

void PrinterInfo(Members &m, const char *key, const discrobot_printer_info_2 &info,
                 const uint8_t *base, size_t size) noexcept {
  // A string inside the caller's buffer is read no further than its end;
  // one elsewhere no further than the longest text taken.
  const auto text = [&](const char *name, const char *value) {
    const auto *at = reinterpret_cast<const uint8_t *>(value);
    size_t max = Members::kMaxText;
    if (value != nullptr && base != nullptr && at >= base && at < base + size) {
      max = static_cast<size_t>(base + size - at);
    }
    m.Str(name, value, max);
  };
  m.Open(key);
  text("pServerName", info.pServerName);
  text("pPrinterName", info.pPrinterName);
  text("pShareName", info.pShareName);
  text("pPortName", info.pPortName);
  text("pDriverName", info.pDriverName);
  text("pComment", info.pComment);
  text("pLocation", info.pLocation);
  if (info.pDevMode == nullptr) {
    m.Null("pDevMode");
  } else {
    const auto *at = reinterpret_cast<const uint8_t *>(info.pDevMode);
    size_t length = size_t{info.pDevMode->dmSize} + info.pDevMode->dmDriverExtra;
    if (base != nullptr && at >= base && at < base + size) {
      const size_t room = static_cast<size_t>(base + size - at);
      if (length > room) length = room;
    }
    m.Hex("pDevMode", info.pDevMode, length);
  }
  text("pSepFile", info.pSepFile);
  text("pPrintProcessor", info.pPrintProcessor);
  text("pDatatype", info.pDatatype);
  text("pParameters", info.pParameters);
  m.Given("pSecurityDescriptor", info.pSecurityDescriptor);
  m.Num("Attributes", info.Attributes)
      .Num("Priority", info.Priority)
      .Num("DefaultPriority", info.DefaultPriority)
      .Num("StartTime", info.StartTime)
      .Num("UntilTime", info.UntilTime)
      .Num("Status", info.Status)
      .Num("cJobs", info.cJobs)
      .Num("AveragePPM", info.AveragePPM);
  m.Close();
}

}  // namespace discrobot::port::record
