#pragma once
/// A fixed-size ring of bytes: the receive and transmit buffers of a serial
/// port. It never grows; a byte that finds it full is refused, which is how
/// the port notices an overflow.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace veldrask {

class ByteRing {
 public:
  ByteRing() = default;
  explicit ByteRing(std::size_t capacity) : bytes_(capacity) {}

  std::size_t size() const { return count_; }
  std::size_t room() const { return bytes_.size() - count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == bytes_.size(); }

  bool push(std::uint8_t byte) {
    if (full()) return false;
    bytes_[wrap(head_ + count_)] = byte;
    ++count_;
    return true;
  }
  /// Adds as many of `more` as there is room for, oldest first, and says
  /// how many that was.
  std::size_t pushSome(std::span<const std::uint8_t> more) {
    std::size_t take = std::min(room(), more.size());
    if (take == 0) return 0;
    std::size_t tail = wrap(head_ + count_);
    std::size_t first = std::min(take, bytes_.size() - tail);
    std::memcpy(bytes_.data() + tail, more.data(), first);
    std::memcpy(bytes_.data(), more.data() + first, take - first);
    count_ += take;
    return take;
  }
  /// The oldest bytes that lie in one piece of the ring's storage: all of
  /// them, or those up to its end.
  std::span<const std::uint8_t> firstPiece() const {
    return {bytes_.data() + head_, std::min(count_, bytes_.size() - head_)};
  }
  /// Forgets the `count` oldest bytes.
  void drop(std::size_t count) {
    head_ = wrap(head_ + count);
    count_ -= count;
  }
  /// The i-th oldest byte, left in the ring.
  std::uint8_t at(std::size_t i) const { return bytes_[wrap(head_ + i)]; }
  std::uint8_t pop() {
    std::uint8_t byte = bytes_[head_];
    head_ = wrap(head_ + 1);
    --count_;
    return byte;
  }
  /// Moves every byte, oldest first, to the end of `into`.
  template <typename Bytes>
  void popAllInto(Bytes& into) {
    popInto(into, count_);
  }
  /// Moves the `count` oldest bytes (all, if there are fewer), oldest
  /// first, to the end of `into`.
  template <typename Bytes>
  void popInto(Bytes& into, std::size_t count) {
    count = std::min(count, count_);
    std::size_t first = std::min(count, bytes_.size() - head_);
    into.insert(into.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_),
                bytes_.begin() + static_cast<std::ptrdiff_t>(head_ + first));
    into.insert(into.end(), bytes_.begin(),
                bytes_.begin() + static_cast<std::ptrdiff_t>(count - first));
    drop(count);
  }
  /// Forgets every byte but the `count` oldest.
  void keepOldest(std::size_t count) { count_ = std::min(count_, count); }
  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  /// An index past the end comes round to the start; the ring is never more
  /// than once round, so a subtraction does what a division would.
  std::size_t wrap(std::size_t index) const {
    return index >= bytes_.size() ? index - bytes_.size() : index;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace veldrask
