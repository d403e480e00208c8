#pragma once
/// A fixed-size ring of bytes: the receive and transmit buffers of a serial
/// port. It never grows; a byte that finds it full is refused, which is how
/// the port notices an overflow.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veldrask {

class ByteRing {
 public:
  ByteRing() = default;
  explicit ByteRing(std::size_t capacity) : bytes_(capacity) {}

  std::size_t capacity() const { return bytes_.size(); }
  std::size_t size() const { return count_; }
  std::size_t room() const { return bytes_.size() - count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == bytes_.size(); }

  bool push(std::uint8_t byte) {
    if (full()) return false;
    bytes_[(head_ + count_) % bytes_.size()] = byte;
    ++count_;
    return true;
  }
  /// The i-th oldest byte, left in the ring.
  std::uint8_t at(std::size_t i) const { return bytes_[(head_ + i) % bytes_.size()]; }
  std::uint8_t pop() {
    std::uint8_t byte = bytes_[head_];
    head_ = (head_ + 1) % bytes_.size();
    --count_;
    return byte;
  }
  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace veldrask
