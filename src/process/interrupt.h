// Ending a run early. An interrupt (SIGINT, SIGTERM, SIGHUP or SIGQUIT on POSIX; Ctrl-C,
// Ctrl-Break or closing the console on Windows; a report that can no longer be written) stops new
// children from starting and ends every live child's whole tree at once; the harness finishes its
// report and the process then ends as interrupted.
// interrupt_posix.cpp and interrupt_win32.cpp implement it, chosen by CMake.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "process/run_ledger.h"

namespace process {

/// What interrupted the run.
struct Interruption {
  int code = 0;  // the signal number, or the console control event
  // "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGPIPE" (the report's reader went away);
  // "Ctrl-C", "Ctrl-Break", "console closed", "report pipe closed"
  std::string_view name;
};

/// While it lives, interrupts reach `children` and are recorded here. At most one at a time;
/// create it on the main thread before any other thread starts, so that every thread leaves the
/// interrupts to it. A second interrupt, or a clean-up longer than about two seconds, ends the
/// children again and the process at once, without waiting for the report.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(RunLedger& children);
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
  ~InterruptWatcher();

  /// The first interrupt, once there was one.
  std::optional<Interruption> interruption() const;
  /// The report can no longer be written (its pipe closed): an interrupt like a signal, recorded
  /// as SIGPIPE (Windows: "report pipe closed") unless another came first.
  void report_lost();
  /// Stops watching, then, after an interrupt, ends the process as interrupted: POSIX by the same
  /// signal at its default action, Windows with STATUS_CONTROL_C_EXIT. Returns only when there was
  /// no interrupt; a signal that comes later stays pending until the watcher's end, and takes its
  /// usual effect then.
  void end_process_if_interrupted();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

/// Passes every write to `stream` through to its buffer; the first one that fails tells `watcher`
/// that the report is lost. Gives the stream its buffer back at the end.
class ReportLossWatch : private std::streambuf {
 public:
  ReportLossWatch(std::ostream& stream, InterruptWatcher& watcher);
  ReportLossWatch(const ReportLossWatch&) = delete;
  ReportLossWatch& operator=(const ReportLossWatch&) = delete;
  ~ReportLossWatch() override;

 private:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;
  void failed();

  std::ostream& stream_;
  std::streambuf* target_;
  InterruptWatcher& watcher_;
  bool lost_ = false;
};

#ifdef _WIN32
/// What the console control handler does with an event (CTRL_C_EVENT, ...); for tests where no
/// console can deliver one. Returns FALSE for events it leaves to others or when no watcher lives.
int handle_console_event(unsigned long event);
#endif

}  // namespace process
