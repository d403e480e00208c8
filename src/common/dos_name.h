#pragma once
/// The host's 8.3 naming: how one component of a DOS name is built byte by
/// byte (letters a to z in upper case, at most eight bytes before the full
/// stop and three after it). The door's name rules and the host's folder
/// lookup share it, so that a folder entry answers to exactly the name the
/// door makes of it. Nothing here raises: a refused byte is reported.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veldrask {

/// The host's one drive; its root is the Linux root.
inline constexpr char kCurrentDrive = 'C';

class DosComponent {
 public:
  enum class Kind { Plain, Dot, DotDot };
  /// A name the door makes of what a caller typed, under the host's rules;
  /// or a Linux name a sysop wrote, which takes every printable byte Linux
  /// takes in a name ("c++", ".bbs", "a.b.c", "node [1]"), and is cut to
  /// 8.3 only to count its length.
  enum class Naming { Door, Linux };

  explicit DosComponent(Naming naming = Naming::Door) : naming_(naming) {}

  /// Adds one byte; false when the byte is refused in a name: in a door's
  /// name a control byte, a double quote, one of + , : ; < = > [ ] |, a
  /// pattern byte or a second full stop; in a Linux name a control byte.
  [[nodiscard]] bool add(char byte);
  /// The kind of the finished component, or nothing when it is refused (in
  /// a door's name, a leading full stop that is neither "." nor "..").
  std::optional<Kind> finish() const;
  bool empty() const { return raw_.empty(); }
  /// The component cut to 8.3 in upper case, and as it was given.
  const std::string& built() const { return built_; }
  const std::string& raw() const { return raw_; }

 private:
  Naming naming_;
  std::string raw_;
  std::string built_;
  bool leadingDot_ = false;
  bool inExtension_ = false;
  std::size_t nameBytes_ = 0;
  std::size_t extensionBytes_ = 0;
};

/// One folder entry's name folded as the door folds a component ("synchronet"
/// becomes "SYNCHRON.ET"), or nothing when the door could not name it.
std::optional<std::string> foldComponent(std::string_view entryName);
/// Whether `entryName` folds to `folded` (foldComponent(entryName) ==
/// folded), found without building the fold of a name that leaves it at
/// its first bytes: a folder of 100,000 names is compared at the speed of
/// reading it.
bool foldsTo(std::string_view entryName, std::string_view folded);

}  // namespace veldrask
