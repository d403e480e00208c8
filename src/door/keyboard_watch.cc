#include "door/keyboard_watch.h"

#include "door/door.h"
#include "door/ending.h"

namespace veldrask {
namespace {

constexpr std::string_view kBreakNotice = "*Break*";

}  // namespace

void KeyboardWatch::keyPressed(std::uint8_t key) {
  if (!paused_) {
    if (key == kBreakKey) breakRequested_ = true;
    if (key == kPauseKey) pauseRequested_ = true;
    if (key == kEchoKey) echoRequested_ = true;
    return;
  }
  // While paused every key but Pause itself resumes; Ctrl+PrtSc still
  // toggles the echo on its way.
  if (key == kPauseKey) return;
  if (key == kEchoKey) echoRequested_ = true;
  pauseRequested_ = true;
}

void KeyboardWatch::checkLocalKeyboard() {
  if (ending_) return;
  Host& host = door_.host();
  host.installKeyboardWatcher();
  // The watcher sees keys as the wait reads them; a look once a tick
  // catches one pressed while the door was busy.
  host.serveOncePerTick();
  bool breakTaken = false;
  for (;;) {
    if (terminateRequested_) {
      terminateRequested_ = false;
      paused_ = false;
      host.endInHaste();
      door_.recordError(kBreakMarker);
      throw EndRequest{ExitPrompt::Never, endCause_};
    }
    if (echoRequested_) {
      echoRequested_ = false;
      host.togglePrinterEcho();
    }
    if (pauseRequested_) {
      pauseRequested_ = false;
      paused_ = !paused_;
    }
    if (breakRequested_) {
      breakRequested_ = false;
      breakTaken = true;
      paused_ = false;
      break;
    }
    if (!paused_) break;
    // Held: bytes from the caller keep arriving while the door stands still.
    host.blockUntilEvent(std::nullopt);
  }
  if (!breakTaken) return;
  // The operator wants the door gone: like the host's request to end, the
  // line is given one tick for what is queued, not held for it.
  host.endInHaste();
  host.platform().console().discardLocalTypeAhead();
  door_.recordError(kBreakMarker);
  host.platform().console().writeConsole(kBreakNotice);
  throw EndRequest{ExitPrompt::IfError};
}

}  // namespace veldrask
