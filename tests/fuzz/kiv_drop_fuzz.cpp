// Our kiv's drop reading and event text: a drop's bytes come back whole, and no drop body or
// agent id can forge or close the event element the body is recorded in.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "kiv/drops.h"
#include "kiv/event_body.h"
#include "platform/os.h"

namespace {

constexpr std::string_view kAgentId = "fuzz-1-2";

// One scratch directory for the whole run.
class DropDirectory {
 public:
  DropDirectory()
      : path_(platform::temp_directory().value() /
              ("kiv-drop-fuzz-" + std::to_string(platform::current_process_id()))) {
    platform::remove_tree(path_);
    if (!platform::create_directories(path_).ok()) std::abort();
  }
  ~DropDirectory() { platform::remove_tree(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

void check_event(std::string_view agent, std::string_view body) {
  const std::string event = kiv::render_event_body(
      kiv::DropKind::kCommune, agent, std::chrono::system_clock::time_point{}, body);
  constexpr std::string_view kOpen = R"(<kiv_event type="file_drop" kind="commune" agent=")";
  constexpr std::string_view kWritten = R"(" written="1970-01-01T00:00:00.000000000Z">)";
  constexpr std::string_view kClose = "</kiv_event>";
  if (!common::is_valid_utf8(event)) std::abort();
  if (!event.starts_with(kOpen) || !event.ends_with(kClose)) std::abort();
  // The element's own two tags are the only markup, and its attributes the only quotes.
  if (count(event, "<") != 2 || count(event, ">") != 2 || count(event, "\"") != 8) std::abort();
  const std::size_t agent_end = event.find(kWritten, kOpen.size());
  if (agent_end == std::string::npos) std::abort();
  const std::string_view shown_agent =
      std::string_view(event).substr(kOpen.size(), agent_end - kOpen.size());
  const std::size_t body_start = agent_end + kWritten.size();
  const std::string_view shown_body =
      std::string_view(event).substr(body_start, event.size() - kClose.size() - body_start);
  if (kiv::unescape_markup(shown_agent) != common::decode_utf8_lossy(agent)) std::abort();
  if (kiv::unescape_markup(shown_body) != common::decode_utf8_lossy(body)) std::abort();
}

}  // namespace

// The first byte splits the input: that many bytes (at most 63) of agent id, the rest the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const DropDirectory directory;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t agent_size = input.empty() ? 0 : std::min<std::size_t>(data[0] % 64, size - 1);
  const std::string_view agent = input.empty() ? input : input.substr(1, agent_size);
  const std::string_view body = input.empty() ? input : input.substr(1 + agent_size);

  const std::filesystem::path file = kiv::drop_path(directory.path(), kAgentId, kiv::DropKind::kCommune);
  if (!platform::write_file(file, body).ok()) std::abort();
  const std::optional<kiv::Drop> drop =
      kiv::read_drop(directory.path(), kAgentId, kiv::DropKind::kCommune);
  if (!drop || drop->body != body) std::abort();
  check_event(agent, drop->body);
  return 0;
}
