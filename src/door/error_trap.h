#pragma once
/// The error trap: armed once, after the caller's line is open, with the top
/// of the main menu as its target. It takes the first DoorError after that
/// and is spent from then on; a Break and an InternalFailure never reach it.

namespace veldrask {

class ErrorTrap {
 public:
  void arm() { armed_ = true; }
  void spend() { spent_ = true; }

  /// The trap decision for DoorError `number`: true when the trap takes it
  /// (and is spent by that), false when the error is fatal.
  bool takes(int number) {
    if (number < 1 || number > 255 || !armed_ || spent_) return false;
    spent_ = true;
    return true;
  }

 private:
  bool armed_ = false;
  bool spent_ = false;
};

}  // namespace veldrask
