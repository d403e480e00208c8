/*
 * Builds a full name in one pass over the bytes. The drive is split off and a relative name first
 * loads that drive's current directory; then each byte either extends the component being read or,
 * as a separator, closes it. Closed components form a stack that ".." pops, while separators wait
 * until the next component claims them. The length is checked along the way, and finish closes the
 * last component.
 */
#include "host/file_name.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "common/ascii_case.h"
#include "common/dos_name.h"
#include "host/door_error.h"

namespace veldrask {
namespace {

[[noreturn]] void refuse() { throw DoorError(err::kBadFileName); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

/// One component of the name; a byte or a component the host's naming
/// refuses is 64 "Bad file name".
class ComponentBuilder {
 public:
  explicit ComponentBuilder(NameRules rules)
      : component_(rules == NameRules::AsWritten ? DosComponent::Naming::Linux
                                                 : DosComponent::Naming::Door) {}
  void add(char byte) {
    if (!component_.add(byte)) refuse();
  }
  using Kind = DosComponent::Kind;
  Kind finish() const {
    std::optional<Kind> kind = component_.finish();
    if (!kind) refuse();
    return *kind;
  }
  bool empty() const { return component_.empty(); }
  const std::string& built() const { return component_.built(); }
  const std::string& raw() const { return component_.raw(); }

 private:
  DosComponent component_;
};

struct Component {
  std::string separators;  // the separator bytes in front of it, as given
  std::string name;
  std::size_t counted = 0;  // what it counts for in the length check
};

class FullNameBuilder {
 public:
  FullNameBuilder(char drive, NameRules rules) : drive_(drive), rules_(rules), current_(rules) {}

  // The directory skips the component rules and counts at its full length. The waiting backslash
  // joins it to what follows: "GAMES" and then "A" give "GAMES\A", and an empty directory gives
  // the root.
  void addCurrentDirectory(std::string_view directory) {
    std::string separators;
    std::string name;
    auto push = [&] {
      std::size_t counted = name.size();
      components_.push_back({std::move(separators), std::move(name), counted});
    };
    for (char c : directory) {
      if (c == '\\') {
        if (!name.empty()) push();
        separators.assign(1, '\\');
        name.clear();
        continue;
      }
      name.push_back(c);
    }
    if (!name.empty()) push();
    pending_.assign(1, '\\');
    checkLength();
  }

  void addByte(char byte) {
    if (isSeparator(byte)) {
      endComponent();
      // A "." or ".." goes together with the separator that follows it.
      if (std::exchange(swallowSeparator_, false)) return;
      pending_.push_back(byte);
      checkLength();
      return;
    }
    current_.add(byte);
    checkLength();
  }

  std::string finish() {
    endComponent();
    std::string full;
    full.push_back(drive_);
    full.push_back(':');
    for (const Component& c : components_) full.append(c.separators).append(c.name);
    // A separator that no component has claimed is kept, so "\A\" keeps its last backslash and
    // "\A\.." ends as the root.
    full.append(pending_);
    return full;
  }

 private:
  void endComponent() {
    if (current_.empty()) return;
    ComponentBuilder::Kind kind = current_.finish();
    // Both forms are read before the builder is reset: the name may stay as written, but the
    // length check counts the cut form.
    std::string name = rules_ == NameRules::AsWritten ? current_.raw() : current_.built();
    std::size_t counted = current_.built().size();
    current_ = ComponentBuilder(rules_);
    switch (kind) {
      case ComponentBuilder::Kind::Plain:
        components_.push_back({std::move(pending_), std::move(name), counted});
        pending_.clear();
        return;
      case ComponentBuilder::Kind::Dot: swallowSeparator_ = true; return;
      case ComponentBuilder::Kind::DotDot:
        // It takes the component before it, and that one's separator, along.
        if (components_.empty()) refuse();
        // The separator waiting in front of ".." is replaced by the removed component's: "\A\..\B"
        // pops "A", keeps its backslash and swallows the one after "..", leaving "\B".
        pending_ = std::move(components_.back().separators);
        components_.pop_back();
        swallowSeparator_ = true;
        return;
    }
  }

  std::size_t recount() const {
    std::size_t length = 2 + pending_.size();
    for (const Component& c : components_) length += c.separators.size() + c.counted;
    return length;
  }

  // Runs while bytes arrive, so a path that grows past the limit is refused even if a later ".."
  // would have shortened it; exactly kMaxFullName bytes still pass.
  void checkLength() const {
    if (recount() + current_.built().size() > kMaxFullName) refuse();
  }

  char drive_;
  NameRules rules_;
  std::vector<Component> components_;
  std::string pending_;
  ComponentBuilder current_;
  bool swallowSeparator_ = false;
};

}  // namespace

std::string normaliseName(std::string_view name, const CurrentDirectory& currentDirectory,
                          NameRules rules) {
  char drive = kCurrentDrive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = upperAscii(name[0]);
    name.remove_prefix(2);
  }
  FullNameBuilder full(drive, rules);
  // A name left empty once its drive is removed counts as relative too; one that starts with a
  // separator never asks for the directory.
  if (name.empty() || !isSeparator(name.front())) {
    std::optional<std::string> directory = currentDirectory(drive);
    if (!directory) throw DoorError(err::kDeviceUnavailable);
    full.addCurrentDirectory(*directory);
  }
  for (char byte : name) full.addByte(byte);
  return full.finish();
}

}  // namespace veldrask
