#pragma once
// The fault shim's trace of a real door's run, read back: every write to a
// file, every flush, cut and new file, and every byte sent to the caller,
// in the order the door made them. From it a test tells what the disk held
// at each moment the caller was shown something.

#include <optional>
#include <string>
#include <vector>

namespace veldrask::test {

/// One event of the trace.
struct TraceEvent {
  char kind;         // W, C, S, D, T or N
  std::string name;  // the file's name
  long number = 0;   // W: the offset; T: the length
  std::string bytes;
};

std::vector<TraceEvent> readTrace(const std::string& path);

/// Whether the menu after the asterisk tells the caller the end line was
/// taken: not when the door caught an error there, as the menu comes then
/// too.
enum class MenuAfterEnd { Tells, Caught };

/// How many lines of the entry the caller has been shown as taken: the
/// header and each text line once the ruler after it is shown, the end
/// line once the menu follows the asterisk (then a very large number).
int linesShownTaken(const std::string& sent, MenuAfterEnd menu = MenuAfterEnd::Tells);

/// The bytes of the first `lines` lines of what the call added to `final`
/// after `before`; the line end a torn tail was given counts with the
/// header after it.
std::size_t takenPrefix(const std::string& final, const std::string& before, int lines);

/// The lines of `name` that the caller was first shown as taken while no
/// flush had put them on the disk yet, or nothing when every line shown
/// was flushed first. `before` is the file before the call, `final` as it
/// ended.
std::optional<std::string> shownBeforeFlushed(const std::vector<TraceEvent>& events,
                                              const std::string& name, const std::string& before,
                                              const std::string& final, MenuAfterEnd menu);

}  // namespace veldrask::test
