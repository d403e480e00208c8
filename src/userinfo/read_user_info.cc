#include "door/door.h"
#include "host/date_pause.h"
#include "host/door_error.h"
#include "host/text_file.h"
#include "terminal/caller_channel.h"
#include "terminal/name_entry.h"
#include "userinfo/user_info.h"

namespace veldrask {

void checkNameStaysHere(std::string_view name) {
  if (name.find_first_of(":\\/") != std::string_view::npos) throw DoorError(err::kBadFileName);
}

namespace {

/// The single-precision line counter as a whole number, halves to even. The
/// counter is never below 1, so cutting off the fraction rounds down; done
/// by hand, the door needs no maths library for it.
std::int32_t counterValue(float counter) {
  auto whole = static_cast<std::int64_t>(counter);
  float fraction = counter - static_cast<float>(whole);
  if (fraction > 0.5f || (fraction == 0.5f && whole % 2 != 0)) ++whole;
  return static_cast<std::int32_t>(whole);
}

void continuePrompt(Door& door) {
  sendPlainLine(door.host(), kContinuePrompt);
  Text pauseKey = readKey(door.host());
}

}  // namespace

void readUserInfo(Door& door) {
  Host& host = door.host();
  door.step(Module::ReadInfo, 1);
  sendClearScreenLine(host);
  door.step(Module::ReadInfo, 2);
  sendLfLine(host, kReadPrompt);
  door.step(Module::ReadInfo, 3);
  enterName(host, door.fileName);
  door.step(Module::ReadInfo, 4);
  checkNameStaysHere(door.fileName.bytes());
  // Opening for Append first makes a missing file, empty, and leaves an
  // existing one as it is.
  openChannel(host, kReadChannel, door.fileName.bytes(), Mode::Append);
  closeChannel(host, kReadChannel);
  openChannel(host, kReadChannel, door.fileName.bytes(), Mode::Input);
  door.step(Module::ReadInfo, 5);
  float lineCounter = 1.0f;
  Text currentLine;
  for (;;) {
    door.step(Module::ReadInfo, subStep(6, 1));
    if (atEndOfFile(host, kReadChannel)) break;
    door.step(Module::ReadInfo, subStep(6, 2));
    currentLine = readLine(host, kReadChannel);
    door.step(Module::ReadInfo, subStep(6, 3));
    sendLfLine(host, currentLine.bytes());
    door.step(Module::ReadInfo, subStep(6, 4));
    pauseSeconds(host, 1);
    door.step(Module::ReadInfo, subStep(6, 5));
    if (atEndOfFile(host, kReadChannel)) {
      continuePrompt(door);
      break;
    }
    door.step(Module::ReadInfo, subStep(6, 6));
    if (counterValue(lineCounter) % kPageLength == 0) continuePrompt(door);
    door.step(Module::ReadInfo, subStep(6, 7));
    lineCounter += 1.0f;
  }
  door.step(Module::ReadInfo, 7);
  closeChannel(host, kReadChannel);
}

}  // namespace veldrask
