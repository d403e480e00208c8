#include <algorithm>
#include <cstddef>

#include "common/control_bytes.h"
#include "door/door.h"
#include "host/date_pause.h"
#include "host/text_file.h"
#include "terminal/caller_channel.h"
#include "terminal/name_entry.h"
#include "userinfo/user_info.h"

namespace veldrask {
namespace {

constexpr char kEndOfEntry = '*';
/// The keys that end a run of typed bytes: each has its own meaning.
constexpr char kRunEnds[] = {kEndOfEntry, kCR, kEndOfData};

/// How many typed bytes the line may take as one run: as many as key by
/// key would have fitted, the key's own text and the longer line both in
/// the store at the last of them, and the line within a text's length.
/// Never less than one, so that a full store or line raises its error as a
/// single key does.
std::size_t runRoom(const TextStore& store, const Text& line) {
  std::size_t byStore = store.free() > line.size() ? (store.free() - line.size()) / 2 : 0;
  std::size_t byLength = Text::kMaxLength - std::min(Text::kMaxLength, line.size());
  return std::max<std::size_t>(1, std::min(byStore, byLength));
}

}  // namespace

void addUserInfo(Door& door) {
  Host& host = door.host();
  Target file = Target::channel(kAddChannel);
  door.step(Module::AddInfo, 1);
  sendClearScreenLine(host);
  door.step(Module::AddInfo, 2);
  sendLfLine(host, kAddPrompt);
  door.step(Module::AddInfo, 3);
  enterName(host, door.fileName);
  door.step(Module::AddInfo, 4);
  checkNameStaysHere(door.fileName.bytes());
  openChannel(host, kAddChannel, door.fileName.bytes(), Mode::Append);
  door.step(Module::AddInfo, 5);
  {
    Text date = dateText(host);
    printText(host, file, date.bytes());
    printNextZone(host, file);
    printText(host, file, dropFileLine(door, kCallerNameLine).bytes());
    printLineEnd(host, file);
  }
  Text lineBuffer;
  for (;;) {
    door.step(Module::AddInfo, 6);
    sendLfLine(host, kEntryPrompt);
    sendLfLine(host, kEntryRuler);
    door.step(Module::AddInfo, 7);
    lineBuffer = Text(host.store(), kEntryIndent);
    bool entryEnded = false;
    for (;;) {
      door.step(Module::AddInfo, subStep(8, 1));
      // A paste is taken a run of bytes at a time, echoed and added to the
      // line at once, as key by key would have done it.
      Text key = readKeys(host, runRoom(host.store(), lineBuffer),
                          std::string_view(kRunEnds, sizeof kRunEnds));
      door.step(Module::AddInfo, subStep(8, 2));
      sendEcho(host, key.bytes());
      door.step(Module::AddInfo, subStep(8, 3));
      if (key == std::string_view(&kEndOfEntry, 1)) {
        printText(host, file, kEntryEnd);
        printLineEnd(host, file);
        entryEnded = true;
        break;
      }
      door.step(Module::AddInfo, subStep(8, 4));
      if (key == std::string_view(&kCR, 1)) {
        printText(host, file, lineBuffer.bytes());
        printLineEnd(host, file);
        break;
      }
      door.step(Module::AddInfo, subStep(8, 5));
      // A 0x1A in the file would end its data for every later reader and
      // decide where the next entry lands, so it is echoed but not stored.
      if (key == std::string_view(&kEndOfData, 1)) continue;
      extend(host.store(), lineBuffer, key.bytes());
    }
    if (entryEnded) break;
  }
  door.step(Module::AddInfo, 9);
  closeChannel(host, kAddChannel);
  closeChannel(host, kListChannel);
}

}  // namespace veldrask
