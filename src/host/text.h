#pragma once
/// Text and the TextStore. A Text is a counted run of 8-bit bytes (at most
/// 32,767) with no character-set conversion. Every live Text, and every open
/// text file's record with its 512-byte buffer and FullName, draws on the one
/// TextStore of 60,202 bytes. A text that does not fit raises 14 "Out of
/// string space" and changes nothing; a file record that does not fit raises
/// 7 "Out of memory". Because a new text is built before the old one is let
/// go, a growing text needs room for both copies at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace veldrask {

class TextStore {
 public:
  static constexpr std::size_t kCapacity = 60202;

  /// Takes `bytes` of room or raises `errorIfFull`; nothing changes on
  /// failure. A store found inconsistent is an InternalFailure.
  void take(std::size_t bytes, int errorIfFull);
  /// Gives room back; giving back more than was taken marks the store
  /// inconsistent, which the next `take` reports.
  void giveBack(std::size_t bytes) noexcept;
  std::size_t used() const { return used_; }
  std::size_t free() const { return kCapacity - used_; }

 private:
  std::size_t used_ = 0;
  bool corrupt_ = false;
};

/// Room in the TextStore held for as long as this object lives.
class StoreRoom {
 public:
  StoreRoom() = default;
  StoreRoom(TextStore& store, std::size_t bytes, int errorIfFull);
  StoreRoom(StoreRoom&& other) noexcept
      : store_(std::exchange(other.store_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  StoreRoom& operator=(StoreRoom&& other) noexcept;
  StoreRoom(const StoreRoom&) = delete;
  StoreRoom& operator=(const StoreRoom&) = delete;
  ~StoreRoom() { release(); }

 private:
  void release() noexcept;
  TextStore* store_ = nullptr;
  std::size_t bytes_ = 0;
};

class Text {
 public:
  static constexpr std::size_t kMaxLength = 32767;

  Text() = default;
  Text(TextStore& store, std::string_view bytes);
  Text(const Text& other);
  Text(Text&& other) noexcept = default;
  /// Builds the copy first, then lets the old text go.
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept = default;
  ~Text() = default;

  std::string_view bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  bool operator==(std::string_view other) const { return bytes_ == other; }
  bool operator==(const Text& other) const { return bytes_ == other.bytes_; }

 private:
  friend Text join(TextStore&, std::string_view, std::string_view);
  friend void extend(TextStore&, Text&, std::string_view);
  friend Text join(TextStore&, std::string_view, std::string_view, std::string_view);
  /// A text of bytes already built, taken over rather than copied.
  struct Built {};
  Text(TextStore& store, std::string&& bytes, Built);

  TextStore* store_ = nullptr;
  StoreRoom room_;
  std::string bytes_;
};

/// Joins two texts into a new one: 5 "Illegal function call" past 32,767
/// bytes, 14 "Out of string space" when the store cannot hold it.
Text join(TextStore& store, std::string_view first, std::string_view second);
/// `text = join(store, text, more)`, with the same room taken while both
/// exist and the same errors, but without copying what `text` holds: a line
/// typed key by key grows in place.
void extend(TextStore& store, Text& text, std::string_view more);
Text join(TextStore& store, std::string_view first, std::string_view second,
          std::string_view third);

}  // namespace veldrask
