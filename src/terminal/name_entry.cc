#include "terminal/name_entry.h"

#include "host/host.h"
#include "terminal/caller_channel.h"

namespace veldrask {

Text enterName(Host& host) {
  Text name(host.store(), kNoNameYet);
  for (;;) {
    Text key = readKey(host);
    sendEcho(host, key.bytes());
    if (key == std::string_view(&kCR, 1)) return name;
    if (name == kNoNameYet) {
      name = key;
      continue;
    }
    name = join(host.store(), name.bytes(), key.bytes());
  }
}

}  // namespace veldrask
