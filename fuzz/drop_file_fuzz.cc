// libFuzzer target: any bytes as a host's drop file (DOOR.SYS, DOOR32.SYS or
// DORINFOn.DEF, as the first byte says) and as the names of a folder's
// entries. Every outcome must be a caller or a fault naming a line; a
// caller the launcher takes must give a drop file of the door's own layout,
// with the caller's name whole on line 10; never a crash.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "programs/veldrask-node/drop_file.h"

namespace {

using veldrask::node::CallerOnNode;
using veldrask::node::DropFileFault;

constexpr std::string_view kNames[] = {"DOOR.SYS", "door32.sys", "DORINFO1.DEF", "dorinfo9.def",
                                       "DORINFOX.DEF"};

void checkDoorFile(const CallerOnNode& caller) {
  std::string file = veldrask::node::doorDropFile(caller);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(std::string_view(file).substr(start, end - start));
  }
  // Whole CR LF lines only, at least ten, the name as the host wrote it.
  if (start != file.size() || lines.size() < 10 || lines[9] != caller.name) std::abort();
  if (!lines[0].starts_with("COM1:")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view name = kNames[data[0] % std::size(kNames)];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto read = veldrask::node::readHostDropFile(name, bytes);
  if (const auto* fault = std::get_if<DropFileFault>(&read)) {
    if (fault->what.empty()) std::abort();
  } else {
    const CallerOnNode& caller = std::get<CallerOnNode>(read);
    if (!veldrask::node::callerFault(caller)) checkDoorFile(caller);
  }
  // The same bytes as a folder's entries, one per line: whatever is picked
  // must be one of them.
  std::vector<std::string> entries = veldrask::node::dropFileLines(bytes);
  if (std::optional<std::string> picked = veldrask::node::dropFileAmong(entries)) {
    bool among = false;
    for (const std::string& entry : entries) among = among || entry == *picked;
    if (!among || !veldrask::node::layoutOfName(*picked)) std::abort();
  }
  return 0;
}
