#include "faulty_kiv/outputs.h"

#include <cstdio>
#include <string>

namespace faulty_kiv {
namespace {

constexpr std::size_t kChatterBytes = 3 * 1024 * 1024;
constexpr std::size_t kBufferBytes = 64 * 1024;

// A truncated three-byte sequence and a byte that never occurs in UTF-8.
constexpr std::string_view kBrokenBefore = "\xe2\x82";
constexpr std::string_view kBrokenAfter = "\xff";
// What could drive a terminal: a new window title, a cleared screen, colour, a carriage return,
// DEL, the C1 control CSI with an erase, NUL.
constexpr std::string_view kControlsBefore = "\x1b]0;kiv was here\x07\x1b[2J\x1b[31m";
constexpr char kControlsAfterText[] =
    "\r\x7f\xc2\x9b"
    "2K\x1b[0m\0";
constexpr std::string_view kControlsAfter(kControlsAfterText, sizeof kControlsAfterText - 1);

// Lines of progress chatter that never contain any text a case looks for.
std::string chatter(std::string_view stream_name, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 80);
  for (std::size_t line = 0; text.size() < bytes; ++line) {
    text += "kiv: ";
    text += stream_name;
    text += " chatter line " + std::to_string(line) + ": scanning, nothing new yet\n";
  }
  return text;
}

}  // namespace

BufferedStdOutput::BufferedStdOutput() {
  std::setvbuf(stdout, nullptr, _IOFBF, kBufferBytes);
  std::setvbuf(stderr, nullptr, _IOFBF, kBufferBytes);
}

void BufferedStdOutput::out(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void BufferedStdOutput::err(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

void NoisyOutput::begin() {
  if (noise_ != Noise::kChatty) return;
  inner_.out(chatter("stdout", kChatterBytes));
  inner_.err(chatter("stderr", kChatterBytes));
}

void NoisyOutput::end() {
  if (noise_ != Noise::kChatty) return;
  inner_.err(chatter("stderr", kChatterBytes / 3));
  inner_.out(chatter("stdout", kChatterBytes / 3));
}

void NoisyOutput::out(std::string_view bytes) { write(true, bytes); }

void NoisyOutput::err(std::string_view bytes) { write(false, bytes); }

void NoisyOutput::write(bool to_stdout, std::string_view bytes) {
  std::string text;
  switch (noise_) {
    case Noise::kNone:
    case Noise::kChatty:
      text = bytes;
      break;
    case Noise::kInvalidBytes:
      text = std::string(kBrokenBefore) + std::string(bytes) + std::string(kBrokenAfter);
      break;
    case Noise::kControls:
      text = std::string(kControlsBefore) + std::string(bytes) + std::string(kControlsAfter);
      break;
    case Noise::kExtraLines: {
      std::string_view line = bytes;
      if (line.ends_with('\n')) line.remove_suffix(1);
      text = "kiv: debug: writing " + std::to_string(bytes.size()) + " bytes\n[kiv] " +
             std::string(line) + " [end of line]\nkiv: debug: done\n";
      break;
    }
  }
  if (to_stdout) {
    inner_.out(text);
  } else {
    inner_.err(text);
  }
}

}  // namespace faulty_kiv
