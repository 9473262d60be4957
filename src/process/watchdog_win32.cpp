// Windows: each child's kill-on-close job ends its tree when the suite's last handle to it closes,
// however the suite ends; the sandboxes of a suite killed outright are not removed yet.
#include "process/watchdog.h"

namespace process {

struct Watchdog::State {};

Watchdog::Watchdog(RunLedger& ledger, std::function<void(std::string_view)>) : ledger_(ledger) {}
Watchdog::~Watchdog() = default;
int Watchdog::pid() const { return 0; }
void Watchdog::listed(const ProcessTree&) {}
void Watchdog::unlisted(const ProcessTree&) {}
void Watchdog::owned(const std::filesystem::path&) {}
void Watchdog::disowned(const std::filesystem::path&) {}

}  // namespace process
