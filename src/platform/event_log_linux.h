#pragma once
/// The operator's log on Linux: the file VELDRASK_LOG names, else the
/// journal when standard error is systemd's journal stream, else the system
/// log when the journal is there behind another program or standard error
/// is the caller's line; else nowhere but the console. Every byte a caller
/// or host supplies shows as text.

#include <string_view>

#include "common/platform.h"

namespace veldrask {

class LinuxConsole;

class LinuxEventLog final : public EventLog {
 public:
  /// Chooses where the log goes; a VELDRASK_LOG that cannot be written is
  /// said on `console`.
  explicit LinuxEventLog(LinuxConsole& console);
  ~LinuxEventLog() override;
  LinuxEventLog(const LinuxEventLog&) = delete;
  LinuxEventLog& operator=(const LinuxEventLog&) = delete;

  void logEvent(EventLevel level, std::string_view line) override;

 private:
  enum class Sink { None, File, Journal, SystemLog };
  Sink sink_ = Sink::None;
  int file_ = -1;
};

}  // namespace veldrask
