#include "common/dos_name.h"

#include <cstdint>

#include "common/ascii_case.h"

namespace veldrask {
namespace {

constexpr std::string_view kRefusedBytes = "\"+,:;<=>[]|";
constexpr std::size_t kNameBytes = 8;
constexpr std::size_t kExtensionBytes = 3;

}  // namespace

bool DosComponent::add(char byte) {
  auto b = static_cast<std::uint8_t>(byte);
  bool linuxName = naming_ == Naming::Linux;
  // A control byte in a sysop's path is damage to the file that holds it,
  // not a name anybody gave a folder.
  if (linuxName && b < 0x20) return false;
  if (!linuxName && (b < 0x20 || kRefusedBytes.find(byte) != std::string_view::npos)) return false;
  // A pattern cannot be opened.
  if (!linuxName && (byte == '*' || byte == '?')) return false;
  raw_.push_back(byte);
  if (leadingDot_) return true;
  if (raw_.size() == 1 && byte == '.') {
    leadingDot_ = true;
    return true;
  }
  if (byte == '.' && !(inExtension_ && linuxName)) {
    if (inExtension_) return false;
    inExtension_ = true;
    built_.push_back('.');
    return true;
  }
  if (!inExtension_) {
    if (nameBytes_ < kNameBytes) {
      ++nameBytes_;
      built_.push_back(upperAscii(byte));
      return true;
    }
    // A ninth byte starts the extension, as if a full stop stood before it.
    inExtension_ = true;
    built_.push_back('.');
    built_.push_back(upperAscii(byte));
    extensionBytes_ = 1;
    return true;
  }
  // Bytes past the third of the extension are dropped without a word.
  if (extensionBytes_ >= kExtensionBytes) return true;
  ++extensionBytes_;
  built_.push_back(upperAscii(byte));
  return true;
}

std::optional<DosComponent::Kind> DosComponent::finish() const {
  if (!leadingDot_) return Kind::Plain;
  if (raw_ == ".") return Kind::Dot;
  if (raw_ == "..") return Kind::DotDot;
  if (naming_ == Naming::Linux) return Kind::Plain;
  return std::nullopt;
}

std::optional<std::string> foldComponent(std::string_view entryName) {
  DosComponent component;
  for (char byte : entryName) {
    if (byte == '\\' || byte == '/') return std::nullopt;
    if (!component.add(byte)) return std::nullopt;
  }
  if (component.finish() != DosComponent::Kind::Plain) return std::nullopt;
  return component.built();
}

bool foldsTo(std::string_view entryName, std::string_view folded) {
  DosComponent component;
  for (char byte : entryName) {
    if (byte == '\\' || byte == '/' || !component.add(byte)) return false;
    // The fold only grows: once it leaves `folded` it cannot come back.
    if (!folded.starts_with(component.built())) return false;
  }
  return component.finish() == DosComponent::Kind::Plain && component.built() == folded;
}

}  // namespace veldrask
