/*
 * Turns an error number into its message by a linear scan of a fixed table; a number without a row
 * gets one shared fallback text.
 */
#include "host/door_error.h"

namespace veldrask {
namespace {

struct ErrorRow {
  int number;
  std::string_view message;
};

constexpr ErrorRow kErrorMessages[] = {
    {5, "Illegal function call"},
    {7, "Out of memory"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

constexpr std::string_view kUnprintable = "Unprintable error";

}  // namespace

std::string_view errorMessage(int number) {
  for (const ErrorRow& row : kErrorMessages) {
    if (row.number == number) return row.message;
  }
  return kUnprintable;
}

// The view's pointer can serve as a C string only because every message, the fallback included, is
// a whole string literal with its terminating null; a view cut from longer text would run on past
// its end.
const char* DoorError::what() const noexcept { return errorMessage(number_).data(); }

}  // namespace veldrask
