#include "terminal/name_entry.h"

#include "host/host.h"
#include "terminal/caller_channel.h"

namespace veldrask {

void enterName(Host& host, Text& name) {
  // The local keyboard is looked at before every step, so that a Break is
  // not held up by a caller whose keys keep coming.
  LocalWatch& watch = host.watch();
  watch.checkLocalKeyboard();
  name = Text(host.store(), kNoNameYet);
  for (;;) {
    watch.checkLocalKeyboard();
    Text key = readKey(host);
    watch.checkLocalKeyboard();
    sendEcho(host, key.bytes());
    watch.checkLocalKeyboard();
    if (key == std::string_view(&kCR, 1)) return;
    watch.checkLocalKeyboard();
    if (name == kNoNameYet) {
      name = key;
      continue;
    }
    watch.checkLocalKeyboard();
    extend(host.store(), name, key.bytes());
  }
}

}  // namespace veldrask
