#pragma once
/// How a caller's Enter reaches the door: one CR, whatever the caller's
/// client sends for it on lines where a host or a network passes on what
/// the client sends. A terminal on a serial port sends what it was set to
/// send, and the door takes every byte of it as sent (AsSent): a terminal
/// set to CR LF stores its LF, as the door always did. A host that hands
/// the door a pseudo-terminal or its standard streams passes on what the
/// caller's telnet or other client sends, CR, CR NUL or CR LF, each of them
/// one Enter (CrEnds): the NUL or LF that completes it is no key. A raw
/// network client may end its lines with LF alone, which is Enter too
/// (LfEnds). A lone LF or NUL stays a key on every other line.

#include <cstdint>
#include <string>
#include <string_view>

namespace veldrask {

class EnterMapping {
 public:
  enum class Enter : std::uint8_t { AsSent, CrEnds, LfEnds };

  explicit EnterMapping(Enter enter) : enter_(enter) {}

  /// Whether the caller's bytes reach the door as they are.
  bool changesNothing() const { return enter_ == Enter::AsSent; }
  /// Appends what the caller sent as the door is to take it. A CR at the
  /// end is remembered: a NUL or LF that starts the next piece ends it.
  void fromCaller(std::string_view bytes, std::string& out);

 private:
  Enter enter_;
  bool afterCr_ = false;
};

}  // namespace veldrask
