#pragma once
/// The local console on Linux: the process's standard input and output,
/// unless they are the caller's line (then the console's output goes to
/// standard error, or nowhere when that is the line too, and no local
/// keyboard is watched); and the first printer, VELDRASK_LPT1.

#include <termios.h>
#include <unistd.h>

#include <optional>

#include "common/platform.h"

namespace veldrask {

class LinuxConsole final : public Console {
 public:
  /// Finds from VELDRASK_COM1 and VELDRASK_COM2 whether the caller's line
  /// is the standard streams.
  LinuxConsole();
  ~LinuxConsole() override;
  LinuxConsole(const LinuxConsole&) = delete;
  LinuxConsole& operator=(const LinuxConsole&) = delete;

  bool standardInputIsConsole() override { return stdinIsTerminal_; }
  bool standardOutputIsConsole() override { return stdoutIsTerminal_; }
  void writeConsole(std::string_view bytes) override;
  void takeLocalKeyboard() override;
  void releaseLocalKeyboard() override;
  void discardLocalTypeAhead() override;
  bool openPrinter() override;
  void writePrinter(std::string_view bytes) override;
  void closePrinter() override;

  /// Whether the caller's line is the standard streams, so that they are no
  /// console.
  bool lineOnStandardStreams() const { return lineOnStandardStreams_; }
  /// Where the operator's messages go; -1 when there is nowhere that is not
  /// the caller's line.
  int output() const { return consoleOutput_; }
  /// The keyboard for a wait to watch, or -1 while it is not taken or gone.
  int keyboardToWatch() const { return keyboardTaken_ && !keyboardGone_ ? STDIN_FILENO : -1; }
  /// The keyboard's terminal closed: nobody is left to press a key.
  void keyboardGone() { keyboardGone_ = true; }

 private:
  bool lineOnStandardStreams_;
  int consoleOutput_ = STDOUT_FILENO;
  bool stdinIsTerminal_ = false;
  bool stdoutIsTerminal_ = false;
  bool keyboardTaken_ = false;
  bool keyboardGone_ = false;
  std::optional<termios> savedKeyboard_;
  int printer_ = -1;
};

}  // namespace veldrask
