// Where a faulty listener records its events: kiv's own spool, or a spool of another shape.
#pragma once

#include <filesystem>
#include <memory>

#include "faulty_kiv/faults.h"
#include "kiv/spool.h"

namespace faulty_kiv {

/// A destination for spool events.
class EventStore {
 public:
  virtual ~EventStore() = default;
  /// Stores one event; throws kiv::KivError when the store refuses.
  virtual void record(const kiv::SpoolEvent& event) = 0;
};

/// Opens the store of `form` at kiv's spool path. `setup` as for kiv::Spool::open; the other
/// forms always create what they need. Throws kiv::KivError on failure.
std::unique_ptr<EventStore> open_store(StoreForm form, const std::filesystem::path& db_path,
                                       bool setup);

/// True when the form leaves kiv's psyche directory in place (all but kNone and kMisplaced).
bool creates_psyche_dir(StoreForm form);

}  // namespace faulty_kiv
