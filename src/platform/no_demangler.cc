/// The door's programs are linked with --wrap=__cxa_demangle, and this is
/// the demangler they get: it knows no names.
///
/// The only caller in a program is the C++ runtime's message for an
/// exception nobody caught, which names the exception's type. Answered
/// "not a mangled name", the message shows the type as the compiler wrote
/// it ("N8veldrask9DoorErrorE"), and the programs carry none of the real
/// demangler's 40 KB, which each door would otherwise hold in memory for a
/// message it should never print.

#include <cstddef>

namespace {

// The demangler's answer for a name it cannot read.
constexpr int kNotAMangledName = -2;

}  // namespace

extern "C" char* __wrap___cxa_demangle(const char*, char*, std::size_t*, int* status) {
  if (status != nullptr) *status = kNotAMangledName;
  return nullptr;
}
