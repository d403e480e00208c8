#pragma once
/// Retrying a system call that a signal interrupted, writing all of a text
/// to a descriptor, and times as nanoseconds.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace veldrask {

template <typename Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

/// Writes all of `bytes` to `fd`, again after an interruption; false once the
/// descriptor takes nothing more.
inline bool writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        retryOnInterrupt([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

/// A time the kernel gives (a clock's reading, a file's times) as
/// nanoseconds.
inline std::int64_t nanosOf(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

/// What `clock` reads now, in nanoseconds.
inline std::int64_t clockNanos(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return nanosOf(now);
}

}  // namespace veldrask
