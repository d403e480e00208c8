#include "platform/platform_linux.h"

#include <csignal>

#include "platform/beside_program_linux.h"

namespace veldrask {
namespace {

constexpr std::string_view kOwnInterpreterName = "veldrask-command";

}  // namespace

std::string interpreterBesideExecutable() { return besideThisProgram(kOwnInterpreterName); }

LinuxPlatform::LinuxPlatform(std::string ownInterpreter, std::optional<CallFiles> callFiles)
    : log_(console_),
      lines_(clock_, console_, log_, signals_),
      launcher_(std::move(ownInterpreter), console_, lines_, signals_) {
  files_.takeCallFiles(std::move(callFiles));
  // Callers name the files of the working directory: while a caller reads
  // the menu, its names are read ahead, whenever the wait has nothing else.
  if (std::optional<std::string> here = workingDirectory()) files_.readFolderAhead(*here);
  lines_.doWhileIdle(
      {[this] { return files_.folderReadDueIn(); }, [this] { files_.readFolderSlice(); }});
  // A console that went away must not end the door before it has closed
  // the caller's line.
  ::signal(SIGPIPE, SIG_IGN);
}

LinuxPlatform::~LinuxPlatform() {
  // The handed files a door that ended early did not read are let go of.
  files_.callFilesRead();
}

}  // namespace veldrask
