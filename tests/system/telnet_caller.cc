// A caller on a real telnet client, played by a script on its command line,
// for the system test: the door runs in a booted Debian system, and this
// calls it from outside as a person would, step by step.
//
//   veldrask_telnet_caller PORT STEP...
//
// Each step is one of:
//   send=KEYS     types KEYS (\r, \n and \\ stand for CR, LF and a backslash)
//   until=TEXT    waits up to 20 seconds for TEXT on the screen, counting from
//                 the end of the last text waited for
//   closed        waits for the client to say the connection closed
//   touch=FILE    makes FILE (tells the script a point of the call is reached)
//   await=FILE    waits up to 10 minutes for FILE (the script's go-ahead)
// It exits 0 when every step went, else 1 with what the screen showed.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/door_process.h"

namespace {

using veldrask::test::Millis;

std::string unescaped(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes.push_back(text[i]);
      continue;
    }
    char next = text[++i];
    bytes.push_back(next == 'r' ? '\r' : next == 'n' ? '\n' : next);
  }
  return bytes;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: veldrask_telnet_caller PORT STEP...\n");
    return 2;
  }
  veldrask::test::TelnetClient client(std::atoi(argv[1]));
  veldrask::test::StreamCaller& screen = client.terminal;
  std::string seen;
  for (int i = 2; i < argc; ++i) {
    std::string step = argv[i];
    std::string value = step.substr(step.find('=') + 1);
    bool went = true;
    if (step.starts_with("send=")) {
      screen.send(unescaped(value));
    } else if (step.starts_with("until=")) {
      std::string got = screen.receiveUntilFound(unescaped(value), Millis(20000));
      seen += got;
      went = got.find(unescaped(value)) != std::string::npos;
    } else if (step == "closed") {
      std::string got = screen.receiveUntilFound("Connection closed", Millis(20000));
      seen += got;
      went = got.find("Connection closed") != std::string::npos;
    } else if (step.starts_with("touch=")) {
      std::ofstream(value).put('\n');
    } else if (step.starts_with("await=")) {
      auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      while (!exists(value) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(Millis(50));
      }
      went = exists(value);
    } else {
      std::fprintf(stderr, "veldrask_telnet_caller: no such step: %s\n", step.c_str());
      return 2;
    }
    if (!went) {
      std::fprintf(stderr, "veldrask_telnet_caller: step %d (%s) did not come; the screen showed:\n%s\n",
                   i - 1, step.c_str(), seen.c_str());
      return 1;
    }
  }
  return 0;
}
