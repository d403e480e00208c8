#include "host/command_interpreter.h"

#include "common/control_bytes.h"
#include "host/door_error.h"
#include "host/file_name.h"
#include "host/host.h"
#include "host/serial_port.h"

namespace veldrask {
namespace {

constexpr std::string_view kSwitch = "/C ";

/// Suspends the ports and gives the keyboard back; returns the caller's
/// lines, which stay watched while the interpreter runs.
std::vector<SerialDevice*> handOver(Host& host) {
  host.removeKeyboardWatcher();
  std::vector<SerialDevice*> lines;
  for (int number = 1; number <= 2; ++number) {
    host.port(number).suspendPort(host);
    if (SerialDevice* line = host.port(number).suspendedDevice()) lines.push_back(line);
  }
  return lines;
}

void takeBack(Host& host) {
  host.installKeyboardWatcher();
  for (int number = 1; number <= 2; ++number) host.port(number).resumePort(host);
}

}  // namespace

std::string commandTail(std::string_view commandLine) {
  std::string tail;
  if (commandLine.empty()) {
    tail.push_back('\0');
    tail.push_back(kCR);
    return tail;
  }
  tail.push_back(static_cast<char>(kSwitch.size() + commandLine.size()));
  tail.append(kSwitch).append(commandLine);
  tail.push_back(kCR);
  return tail;
}

std::string interpreterPath(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.rfind(kComspecEntry, 0) == 0) return entry.substr(kComspecEntry.size());
  }
  return std::string(kDefaultInterpreter);
}

std::optional<std::string> interpreterProgram(Host& host, std::string_view path) {
  HostFiles& files = host.platform().files();
  std::optional<std::string> program;
  try {
    // COMSPEC is the sysop's path, and names the program as written.
    std::string fullName = normaliseName(
        path, [&files](char drive) { return files.currentDirectory(drive); }, NameRules::AsWritten);
    program = files.hostPath(fullName);
  } catch (const DoorError&) {
    // A path that the door's name rules refuse names no program.
  }
  if (!program && path == kDefaultInterpreter)
    program = host.platform().launcher().ownInterpreter();
  return program;
}

void runCommand(Host& host, std::string_view commandLine) {
  if (commandLine.size() > kMaxCommandLine) throw DoorError(err::kIllegalFunctionCall);
  std::string tail = commandTail(commandLine);
  std::string path = interpreterPath(host.platform().launcher().environment());
  // The interpreter is called by its path and takes the switch and the
  // command line as two arguments.
  std::vector<std::string> arguments{path};
  if (!commandLine.empty()) {
    arguments.emplace_back("/C");
    arguments.emplace_back(tail.substr(1 + kSwitch.size(), commandLine.size()));
  }
  std::optional<std::string> program = interpreterProgram(host, path);
  LaunchStatus status = LaunchStatus::NotExecutable;
  try {
    std::vector<SerialDevice*> lines = handOver(host);
    if (program) status = host.platform().launcher().launch(*program, arguments, lines);
  } catch (...) {
    // Whatever stopped the run (no memory for it, a Break), the ports and
    // the keyboard come back: a port left handed over would never send.
    takeBack(host);
    throw;
  }
  takeBack(host);
  // A request to end, a hang-up or a Break that came while the interpreter
  // ran (or was starting) is acted on now, before the listing is opened:
  // the caller is shown nothing more, not even a line of it.
  host.serveWithoutBlocking();
  host.watch().checkLocalKeyboard();
  if (status == LaunchStatus::NoMemory) throw DoorError(err::kOutOfMemory);
  if (status == LaunchStatus::NotExecutable) throw DoorError(err::kIllegalFunctionCall);
}

}  // namespace veldrask
