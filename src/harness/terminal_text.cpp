/*
 * Escapes control characters and invalid UTF-8 in case text byte by byte, copying valid multibyte
 * sequences whole.
 */
#include "harness/terminal_text.h"

#include <cstdio>

#include "common/utf8.h"

namespace harness {
namespace {

std::string escaped(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
        out += static_cast<char>(byte);
      } else if (byte == 0) {
        out += "\\0";
      } else if (byte == '\r') {
        out += "\\r";
      } else {
        out += escaped("\\u{%x}", byte);
      }
      ++at;
      continue;
    }
    // Zero means the byte starts no valid sequence; only that byte is escaped, and the scan goes
    // on at the next.
    const std::size_t length = common::utf8_sequence_length(text, at);
    if (length == 0) {
      out += escaped("\\x%02x", byte);
      ++at;
      continue;
    }
    // U+0080 to U+009F are C2 80 to C2 9F.
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (byte == 0xC2 && second <= 0x9F) {
      out += escaped("\\u{%x}", second);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace harness
