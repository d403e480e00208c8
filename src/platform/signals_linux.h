#pragma once
/// The door's own signals on Linux: SIGINT is a Break, SIGTERM and SIGHUP
/// the host asking the door to end. They are blocked outside the door's
/// waits, let in only inside them, and readable from a signalfd, so that a
/// wait that returns for a ready line still takes one that came meanwhile.

#include <signal.h>

#include "common/platform.h"

namespace veldrask {

class DoorSignals {
 public:
  /// Takes the signals over for the door's run.
  DoorSignals();
  ~DoorSignals();
  DoorSignals(const DoorSignals&) = delete;
  DoorSignals& operator=(const DoorSignals&) = delete;

  /// A descriptor readable while one of them waits blocked.
  int pending() const { return pending_; }
  /// Takes the ones still pending: a wait lets them in only when it has
  /// to wait, and a line that is always ready would keep them pending.
  void takePending();
  /// The mask inside a wait: the door's signals let in.
  sigset_t letIn() const;
  /// The mask a program the door starts runs with: as the door was started,
  /// with the door's signals let in.
  const sigset_t& programMask() const { return programMask_; }

  /// Whether a request to end or a Break came and is not yet delivered.
  bool endingAsked() const;
  /// Records that the caller's line is gone, as SIGHUP says.
  void noteHangUp();
  /// Moves what came into `events`, once.
  void deliverTo(WaitEvents& events);

 private:
  int pending_ = -1;
  sigset_t programMask_;
};

}  // namespace veldrask
