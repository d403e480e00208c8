// libFuzzer target: any bytes as a name to normalise and fold, and as the
// contents of a file read line by line. Every outcome must be a FullName, a
// line, or a DoorError; never a crash.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "door/door.h"
#include "host/door_error.h"
#include "host/file_name.h"
#include "host/text_file.h"
#include "platform/platform_linux.h"

namespace {

std::string folder;

/// The run's own folder goes when the run ends, with the one file in it.
void removeFolder() {
  ::unlink((folder + "/lines").c_str());
  ::rmdir(folder.c_str());
}

/// The file the lines are read from. The fuzzer's own paths are relative to
/// the working directory, so it stays where it is.
const std::string& linesFile() {
  static std::string path = [] {
    char pattern[] = "/tmp/vfXXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    std::atexit(removeFolder);
    return folder + "/lines";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldrask;
  std::string bytes(reinterpret_cast<const char*>(data), size);

  CurrentDirectory door = [](char drive) -> std::optional<std::string> {
    if (drive != kCurrentDrive) return std::nullopt;
    return "\\DOOR";
  };
  try {
    std::string full = normaliseName(bytes, door);
    if (full.size() > kMaxFullName) std::abort();
  } catch (const DoorError& error) {
    if (error.number() != err::kBadFileName && error.number() != err::kDeviceUnavailable) {
      std::abort();
    }
  }
  foldComponent(bytes);

  {
    std::ofstream out(linesFile(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static LinuxPlatform platform(interpreterBesideExecutable());
  Door run(platform);
  Host& host = run.host();
  try {
    std::string dosName = "C:" + linesFile();
    openChannel(host, 2, dosName, Mode::Input);
    std::size_t total = 0;
    while (!atEndOfFile(host, 2)) total += readLine(host, 2).size();
    if (total > bytes.size()) std::abort();
  } catch (const DoorError& error) {
    if (error.number() != err::kOutOfStringSpace && error.number() != err::kInputPastEndOfFile &&
        error.number() != err::kIllegalFunctionCall) {
      std::abort();
    }
  }
  closeAllChannels(host);
  return 0;
}
