#pragma once
/// Retrying a system call that a signal interrupted.

#include <cerrno>

namespace veldrask {

template <typename Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace veldrask
