/*
 * Has the command interpreter write a directory listing to a file, then copies that file to the
 * caller a line at a time, pausing after each line.
 */
#include "door/door.h"
#include "host/command_interpreter.h"
#include "host/date_pause.h"
#include "host/text_file.h"
#include "terminal/caller_channel.h"
#include "userinfo/user_info.h"

namespace veldrask {

void listAvailableFiles(Door& door) {
  Host& host = door.host();
  door.step(Module::ListFiles, 1);
  runCommand(host, kListingCommand);
  door.step(Module::ListFiles, 2);
  openChannel(host, kListChannel, kListingFile, Mode::Input);
  Text currentLine;
  for (;;) {
    door.step(Module::ListFiles, subStep(3, 1));
    currentLine = readLine(host, kListChannel);
    door.step(Module::ListFiles, subStep(3, 2));
    sendLfLine(host, currentLine.bytes());
    door.step(Module::ListFiles, subStep(3, 3));
    // A key on the local keyboard cuts this pause short; bytes from the caller do not.
    pauseSeconds(host, 1);
    door.step(Module::ListFiles, subStep(3, 4));
    if (atEndOfFile(host, kListChannel)) break;
  }
  door.step(Module::ListFiles, 4);
  closeChannel(host, kListChannel);
}

}  // namespace veldrask
