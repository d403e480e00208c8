#include "platform/enter_mapping.h"

#include "common/control_bytes.h"

namespace veldrask {
namespace {

constexpr char kNUL = 0x00;

bool completesEnter(char byte) { return byte == kLF || byte == kNUL; }

}  // namespace

void EnterMapping::fromCaller(std::string_view bytes, std::string& out) {
  if (enter_ == Enter::AsSent) {
    out.append(bytes);
    return;
  }
  if (afterCr_ && !bytes.empty() && completesEnter(bytes.front())) bytes.remove_prefix(1);
  afterCr_ = false;
  // A paste is taken a run at a time up to each Enter, not byte by byte.
  std::string_view ends =
      enter_ == Enter::LfEnds ? std::string_view("\r\n") : std::string_view("\r");
  for (;;) {
    std::size_t at = bytes.find_first_of(ends);
    if (at == std::string_view::npos) {
      out.append(bytes);
      return;
    }
    out.append(bytes.substr(0, at));
    out.push_back(kCR);
    bool cr = bytes[at] == kCR;
    bytes.remove_prefix(at + 1);
    if (!cr) continue;
    if (bytes.empty()) {
      afterCr_ = true;
      return;
    }
    if (completesEnter(bytes.front())) bytes.remove_prefix(1);
  }
}

}  // namespace veldrask
