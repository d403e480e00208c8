#include "host/file_name.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "host/door_error.h"

namespace veldrask {
namespace {

constexpr std::string_view kRefusedBytes = "\"+,:;<=>[]|";
constexpr std::size_t kNameBytes = 8;
constexpr std::size_t kExtensionBytes = 3;

[[noreturn]] void refuse() { throw DoorError(err::kBadFileName); }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

/// Builds one component byte by byte with the 8.3 rule.
class ComponentBuilder {
 public:
  void add(char byte) {
    auto b = static_cast<std::uint8_t>(byte);
    if (b < 0x20 || kRefusedBytes.find(byte) != std::string_view::npos) refuse();
    // A pattern cannot be opened.
    if (byte == '*' || byte == '?') refuse();
    raw_.push_back(byte);
    if (leadingDot_) return;
    if (raw_.size() == 1 && byte == '.') {
      leadingDot_ = true;
      return;
    }
    if (byte == '.') {
      if (inExtension_) refuse();
      inExtension_ = true;
      built_.push_back('.');
      return;
    }
    if (!inExtension_) {
      if (nameBytes_ < kNameBytes) {
        ++nameBytes_;
        built_.push_back(upperAscii(byte));
        return;
      }
      inExtension_ = true;
      built_.push_back('.');
      built_.push_back(upperAscii(byte));
      extensionBytes_ = 1;
      return;
    }
    if (extensionBytes_ >= kExtensionBytes) return;
    ++extensionBytes_;
    built_.push_back(upperAscii(byte));
    return;
  }

  enum class Kind { Plain, Dot, DotDot };
  /// Checks the finished component.
  Kind finish() const {
    if (!leadingDot_) return Kind::Plain;
    if (raw_ == ".") return Kind::Dot;
    if (raw_ == "..") return Kind::DotDot;
    refuse();
  }
  bool empty() const { return raw_.empty(); }
  const std::string& built() const { return built_; }

 private:
  std::string raw_;
  std::string built_;
  bool leadingDot_ = false;
  bool inExtension_ = false;
  std::size_t nameBytes_ = 0;
  std::size_t extensionBytes_ = 0;
};

struct Component {
  std::string separators;  // the separator bytes in front of it, as given
  std::string name;
};

class FullNameBuilder {
 public:
  explicit FullNameBuilder(char drive) : drive_(drive) {}

  void addCurrentDirectory(std::string_view directory) {
    std::string separators;
    std::string name;
    for (char c : directory) {
      if (c == '\\') {
        if (!name.empty()) components_.push_back({std::move(separators), std::move(name)});
        separators.assign(1, '\\');
        name.clear();
        continue;
      }
      name.push_back(c);
    }
    if (!name.empty()) components_.push_back({std::move(separators), std::move(name)});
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
    full.append(pending_);
    return full;
  }

 private:
  void endComponent() {
    if (current_.empty()) return;
    ComponentBuilder::Kind kind = current_.finish();
    std::string built = current_.built();
    current_ = ComponentBuilder();
    switch (kind) {
      case ComponentBuilder::Kind::Plain:
        components_.push_back({std::move(pending_), built});
        pending_.clear();
        return;
      case ComponentBuilder::Kind::Dot:
        swallowSeparator_ = true;
        return;
      case ComponentBuilder::Kind::DotDot:
        // It takes the component before it, and that one's separator, along.
        if (components_.empty()) refuse();
        pending_ = std::move(components_.back().separators);
        components_.pop_back();
        swallowSeparator_ = true;
        return;
    }
  }

  std::size_t recount() const {
    std::size_t length = 2 + pending_.size();
    for (const Component& c : components_) length += c.separators.size() + c.name.size();
    return length;
  }

  void checkLength() const {
    if (recount() + current_.built().size() > kMaxFullName) refuse();
  }

  char drive_;
  std::vector<Component> components_;
  std::string pending_;
  ComponentBuilder current_;
  bool swallowSeparator_ = false;
};

}  // namespace

std::string normaliseName(std::string_view name, const CurrentDirectory& currentDirectory) {
  char drive = kCurrentDrive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = upperAscii(name[0]);
    name.remove_prefix(2);
  }
  FullNameBuilder full(drive);
  if (name.empty() || !isSeparator(name.front())) {
    std::optional<std::string> directory = currentDirectory(drive);
    if (!directory) throw DoorError(err::kDeviceUnavailable);
    full.addCurrentDirectory(*directory);
  }
  for (char byte : name) full.addByte(byte);
  return full.finish();
}

std::optional<std::string> foldComponent(std::string_view entryName) {
  try {
    ComponentBuilder component;
    for (char byte : entryName) {
      if (isSeparator(byte)) return std::nullopt;
      component.add(byte);
    }
    if (component.finish() != ComponentBuilder::Kind::Plain) return std::nullopt;
    return component.built();
  } catch (const DoorError&) {
    return std::nullopt;
  }
}

}  // namespace veldrask
