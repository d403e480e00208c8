#pragma once
/// The door's two kinds of failure. A DoorError carries a number from the
/// door's error table (1 to 255) and abandons the step that raised it; the
/// error trap may take it. An InternalFailure is a fault of the door's own
/// bookkeeping, numbered from 256 on, and is never trapped.

#include <exception>
#include <string_view>

namespace veldrask {

class DoorError : public std::exception {
 public:
  explicit DoorError(int number) : number_(number) {}
  int number() const { return number_; }
  const char* what() const noexcept override;

 private:
  int number_;
};

class InternalFailure : public std::exception {
 public:
  enum class Report { Full, Short };
  InternalFailure(int number, const char* message, Report report = Report::Full)
      : number_(number), message_(message), report_(report) {}
  int number() const { return number_; }
  const char* what() const noexcept override { return message_; }
  Report report() const { return report_; }

 private:
  int number_;
  const char* message_;
  Report report_;
};

/// The message of an error number; "Unprintable error" for a number that has
/// no row of its own.
std::string_view errorMessage(int number);

// The numbers the door raises, by name.
namespace err {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kDeviceTimeout = 24;
inline constexpr int kBadFileNameOrNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEndOfFile = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kBufferOverflow = 69;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace err

}  // namespace veldrask
