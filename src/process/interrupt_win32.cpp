// Windows side of interruption.
//
// A console control handler takes Ctrl-C, Ctrl-Break and the closing of the console. Windows
// runs it on a thread of its own, so it may do anything; it ends the children's jobs at once and
// then waits while the main thread finishes the report and ends the process. The children were
// started without a console (CREATE_NO_WINDOW), so the event reaches only us.
// A suite killed outright takes its children with it: each lives in a kill-on-close job.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "process/interrupt.h"

namespace process {
namespace {

// After the first event the run has this long to end its cases and write its report.
constexpr DWORD kCleanupGraceMillis = 2000;
constexpr int kNoEvent = -1;
// Not a console event: the report's reader went away.
constexpr int kReportLost = 0x10000;

std::string_view event_name(int event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "console closed";
    case kReportLost:
      return "report pipe closed";
    default:
      return "a console event";
  }
}

// The handler gets no context of its own, so the watcher in force is found here: one per
// process, as console events are. It outlives every watcher, so a late event finds it intact.
struct ConsoleState {
  std::atomic<RunLedger*> children{nullptr};
  std::atomic<int> first_event{kNoEvent};
};

ConsoleState& console_state() {
  static ConsoleState state;
  return state;
}

[[noreturn]] void end_as_interrupted() { ::ExitProcess(STATUS_CONTROL_C_EXIT); }

BOOL WINAPI on_console_event(DWORD event) { return handle_console_event(event); }

}  // namespace

struct InterruptWatcher::State {
  bool handler_set = false;
};

int handle_console_event(unsigned long event) {
  ConsoleState& state = console_state();
  RunLedger* children = state.children.load();
  if (children == nullptr) return FALSE;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  int none = kNoEvent;
  if (!state.first_event.compare_exchange_strong(none, static_cast<int>(event))) {
    // A second event: no more waiting for the clean-up.
    children->end_all();
    end_as_interrupted();
  }
  children->interrupt();
  // The main thread normally ends the process long before this; a closing console would end
  // it anyway once the handler returns.
  ::Sleep(kCleanupGraceMillis);
  children->end_all();
  end_as_interrupted();
}

InterruptWatcher::InterruptWatcher(RunLedger& children) : state_(std::make_unique<State>()) {
  console_state().children.store(&children);
  state_->handler_set = ::SetConsoleCtrlHandler(on_console_event, TRUE) != FALSE;
}

InterruptWatcher::~InterruptWatcher() {
  if (state_->handler_set) ::SetConsoleCtrlHandler(on_console_event, FALSE);
  // An event that came meanwhile has ended the process already, or never will.
  if (console_state().first_event.load() == kNoEvent) console_state().children.store(nullptr);
}

std::optional<Interruption> InterruptWatcher::interruption() const {
  const int event = console_state().first_event.load();
  if (event == kNoEvent) return std::nullopt;
  return Interruption{event, event_name(event)};
}

void InterruptWatcher::report_lost() {
  ConsoleState& state = console_state();
  RunLedger* children = state.children.load();
  int none = kNoEvent;
  if (children != nullptr && state.first_event.compare_exchange_strong(none, kReportLost)) {
    children->interrupt();
  }
}

void InterruptWatcher::end_process_if_interrupted() {
  if (console_state().first_event.load() != kNoEvent) end_as_interrupted();
}

}  // namespace process
