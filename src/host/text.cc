/*
 * Keeps account of string space by pairing each Text with a StoreRoom of the same size. Room is
 * taken before the bytes are stored, so a failed take leaves existing texts as they were, and a
 * StoreRoom hands its room back when it is destroyed or overwritten. The store only counts bytes;
 * the characters live in ordinary strings.
 */
#include "host/text.h"

#include "host/door_error.h"

namespace veldrask {

void TextStore::take(std::size_t bytes, int errorIfFull) {
  if (corrupt_) throw InternalFailure(256, "String space corrupt");
  // Since used_ never passes kCapacity, free() cannot wrap below zero.
  if (bytes > free()) throw DoorError(errorIfFull);
  used_ += bytes;
}

void TextStore::giveBack(std::size_t bytes) noexcept {
  if (bytes > used_) {
    corrupt_ = true;
    used_ = 0;
    return;
  }
  used_ -= bytes;
}

StoreRoom::StoreRoom(TextStore& store, std::size_t bytes, int errorIfFull) {
  // If take throws, the object was never constructed, so no destructor gives back room that was
  // not taken.
  store.take(bytes, errorIfFull);
  store_ = &store;
  bytes_ = bytes;
}

StoreRoom& StoreRoom::operator=(StoreRoom&& other) noexcept {
  if (this != &other) {
    // Its own room goes back before the other's is adopted; without the self check, a self-move
    // would give up room still in use.
    release();
    store_ = std::exchange(other.store_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void StoreRoom::release() noexcept {
  if (store_ != nullptr) store_->giveBack(bytes_);
  store_ = nullptr;
  bytes_ = 0;
}

Text::Text(TextStore& store, std::string_view bytes) : store_(&store) {
  if (bytes.size() > kMaxLength) throw DoorError(err::kIllegalFunctionCall);
  room_ = StoreRoom(store, bytes.size(), err::kOutOfStringSpace);
  bytes_.assign(bytes);
}

Text::Text(TextStore& store, std::string&& bytes, Built) : store_(&store) {
  if (bytes.size() > kMaxLength) throw DoorError(err::kIllegalFunctionCall);
  room_ = StoreRoom(store, bytes.size(), err::kOutOfStringSpace);
  bytes_ = std::move(bytes);
}

Text::Text(const Text& other) : store_(other.store_) {
  // A Text without a store is empty and takes no room.
  if (store_ != nullptr) room_ = StoreRoom(*store_, other.size(), err::kOutOfStringSpace);
  bytes_ = other.bytes_;
}

Text& Text::operator=(const Text& other) {
  if (this == &other) return *this;
  Text copy(other);
  *this = std::move(copy);
  return *this;
}

Text join(TextStore& store, std::string_view first, std::string_view second) {
  if (first.size() + second.size() > Text::kMaxLength) throw DoorError(err::kIllegalFunctionCall);
  std::string joined;
  joined.reserve(first.size() + second.size());
  joined.append(first).append(second);
  return Text(store, std::move(joined), Text::Built{});
}

void extend(TextStore& store, Text& text, std::string_view more) {
  std::size_t length = text.size() + more.size();
  if (length > Text::kMaxLength) throw DoorError(err::kIllegalFunctionCall);
  // The joined text's room is taken while the old one still holds its own,
  // as a join would, and the old room is given back only then.
  StoreRoom joined(store, length, err::kOutOfStringSpace);
  // Appending comes before the swap of rooms: should it throw, joined returns its room and text
  // keeps its old one. Growing a 32,000-byte text by one needs 32,001 free, but at most 28,202
  // remain, so that raises 14.
  text.bytes_.append(more);
  text.room_ = std::move(joined);
  text.store_ = &store;
}

Text join(TextStore& store, std::string_view first, std::string_view second,
          std::string_view third) {
  // Joining three at once takes room for the result only; two joins in a row would also hold the
  // intermediate text.
  if (first.size() + second.size() + third.size() > Text::kMaxLength) {
    throw DoorError(err::kIllegalFunctionCall);
  }
  std::string joined;
  joined.append(first).append(second).append(third);
  return Text(store, std::move(joined), Text::Built{});
}

}  // namespace veldrask
