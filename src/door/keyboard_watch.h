#pragma once
/// The local keyboard watch. The watcher records three operator keys as they
/// are pressed (Ctrl+C is Break, Ctrl+S is Pause, Ctrl+P toggles the printer
/// echo); `checkLocalKeyboard` acts on them before every step of the door
/// and on every pass of every wait. A Break shows "*Break*" and ends the
/// door; it is not a DoorError, so the error trap never sees it. A Pause holds
/// the door until another local key is pressed, and that key is swallowed.
/// The host's request to end (SIGTERM, SIGHUP) ends the door at the next
/// check, as after a Break but without the ExitKeyPrompt. Either is raised as
/// an EndRequest, which unwinds whatever wait noticed it.

#include <cstdint>

#include "host/host.h"

namespace veldrask {

class Door;

inline constexpr std::uint8_t kBreakKey = 0x03;  // Ctrl+C
inline constexpr std::uint8_t kPauseKey = 0x13;  // Ctrl+S
inline constexpr std::uint8_t kEchoKey = 0x10;   // Ctrl+P, the Ctrl+PrtSc of a PC
/// What a Break leaves as the current error: no error number can be this.
inline constexpr std::uint16_t kBreakMarker = 0xFFFF;

class KeyboardWatch : public LocalWatch {
 public:
  explicit KeyboardWatch(Door& door) : door_(door) {}

  void keyPressed(std::uint8_t key) override;
  void interruptRaised() override { keyPressed(kBreakKey); }
  void terminateRaised(EndCause cause) override {
    terminateRequested_ = true;
    endCause_ = cause;
  }
  void checkLocalKeyboard() override;

  /// From the start of the exit sequence on, nothing is acted on any more.
  void stopActing() { ending_ = true; }
  bool paused() const { return paused_; }

 private:
  Door& door_;
  bool breakRequested_ = false;
  bool pauseRequested_ = false;
  bool echoRequested_ = false;
  bool terminateRequested_ = false;
  EndCause endCause_ = EndCause::HostAsked;
  bool paused_ = false;
  bool ending_ = false;
};

}  // namespace veldrask
