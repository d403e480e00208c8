/*
 * Runs the door as a child process and plays the caller at the other end of its line, over a
 * pseudo-terminal, a socket pair, a loopback TCP connection or a telnet client. The caller classes
 * poll non-blocking descriptors against deadlines, so a silent door gives a short result instead
 * of a hung test. DoorProcess builds the child's environment and streams, gathers its output
 * through a pipe and reaps it once. The telnet helpers translate between plain bytes and their
 * escaped form, and TelnetDoor and DoorOnRoute put line and process together.
 */
#include "e2e/door_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "door_fixture.h"
#include "test_support.h"

extern char** environ;

namespace veldrask::test {
namespace {

using Clock = std::chrono::steady_clock;

/// A process's state, kernel wait and system call as /proc shows them,
/// with its children's: what a hung door was doing when it was killed.
std::string whereHeld(pid_t pid) {
  auto first = [](const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
  };
  std::string proc = "/proc/" + std::to_string(pid);
  std::string stat = first(proc + "/stat");
  // The process name stands in parentheses and may itself contain spaces or a closing parenthesis,
  // so the last one is sought: in "42 (a) b) S 1" the state is the S two characters after it.
  std::size_t name = stat.rfind(')');
  std::string state = name == std::string::npos ? "?" : stat.substr(name + 2, 1);
  std::string report = "pid " + std::to_string(pid) + " state " + state + ", wchan " +
                       first(proc + "/wchan") + ", syscall " + first(proc + "/syscall");
  std::istringstream children(first(proc + "/task/" + std::to_string(pid) + "/children"));
  // Each child is reported by the same function, so grandchildren appear too.
  for (pid_t child; children >> child;) report += "; child " + whereHeld(child);
  return report;
}

/// Every thread's stack of a held process, where gdb is installed: the
/// kernel's wait alone does not say which lock of the program holds it.
std::string stacksOf(pid_t pid) {
  if (::access("/usr/bin/gdb", X_OK) != 0) return "";
  // The timeout keeps a debugger that cannot finish from holding the test, and the filter keeps
  // only thread headings and frames, at most 80 lines.
  std::string command = "timeout 30 /usr/bin/gdb -batch -nx -p " + std::to_string(pid) +
                        " -ex 'thread apply all bt' 2>/dev/null | grep -E '^(#|Thread)' | head -n 80";
  std::string stacks;
  if (FILE* gdb = ::popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, gdb) != nullptr) stacks += line;
    ::pclose(gdb);
  }
  return stacks;
}

}  // namespace

StreamCaller::StreamCaller(int fd) : fd_(fd) {
  if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

StreamCaller::~StreamCaller() { hangUp(); }

// Clearing the descriptor makes a second call harmless: the destructor calls this again, and by
// then the number could belong to another open file.
void StreamCaller::hangUp() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void StreamCaller::send(std::string_view bytes) {
  std::size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from `done`. A full line gives
  // EAGAIN and is tried again after a millisecond, with no deadline, so the other end has to keep
  // reading.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("line write");
    std::this_thread::sleep_for(Millis(1));
  }
}

// The result tells whether the line is still up, not whether bytes came: a timeout returns true
// with `into` unchanged. End of file or a read error other than EAGAIN sets hungUp_, after which
// nothing more is read.
bool StreamCaller::readSome(std::string& into, Millis wait) {
  if (hungUp_ || fd_ < 0) return false;
  pollfd fd{fd_, POLLIN, 0};
  int ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return true;
  char bytes[4096];
  ssize_t n = ::read(fd_, bytes, sizeof bytes);
  if (n > 0) {
    into.append(bytes, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EAGAIN) return true;
  hungUp_ = true;
  return false;
}

// The result can be longer than `count`, because one read takes up to 4096 bytes, and shorter when
// the deadline passes or the line hangs up.
std::string StreamCaller::receive(std::size_t count, Millis deadline) {
  std::string got;
  auto end = Clock::now() + deadline;
  while (got.size() < count && Clock::now() < end) {
    if (!readSome(got, Millis(20))) break;
  }
  return got;
}

// The suffix is tested only between reads. If further bytes arrive in the same read as the suffix,
// the test fails and reading goes on; receiveUntilFound accepts the text anywhere.
std::string StreamCaller::receiveUntil(std::string_view suffix, Millis deadline) {
  std::string got;
  auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (got.ends_with(suffix)) break;
    if (!readSome(got, Millis(20))) break;
  }
  return got;
}

std::string StreamCaller::receiveUntilFound(std::string_view text, Millis deadline) {
  std::string got;
  auto end = Clock::now() + deadline;
  while (Clock::now() < end && got.find(text) == std::string::npos) {
    if (!readSome(got, Millis(20))) break;
  }
  return got;
}

// Each arrival restarts the quiet period, so this lasts as long as bytes keep coming with gaps
// shorter than `quiet`.
std::string StreamCaller::receiveQuiet(Millis quiet) {
  std::string got;
  auto last = Clock::now();
  while (Clock::now() - last < quiet) {
    std::size_t before = got.size();
    if (!readSome(got, Millis(10))) break;
    if (got.size() != before) last = Clock::now();
  }
  return got;
}

// Output still waiting is read and thrown away, since the hang-up shows only once the line has
// been drained.
bool StreamCaller::seesHangUp(Millis deadline) {
  std::string ignored;
  auto end = Clock::now() + deadline;
  while (!hungUp_ && Clock::now() < end) readSome(ignored, Millis(20));
  return hungUp_;
}

PtyCaller::PtyCaller() {
  // Close-on-exec keeps this end out of the door. A door holding a copy of it would keep its own
  // line open after the caller hangs up.
  fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) {
    throw std::runtime_error("posix_openpt");
  }
  // ptsname_r: tests that run callers from several threads would read
  // one another's name out of ptsname's one buffer.
  char name[64];
  if (::ptsname_r(fd_, name, sizeof name) != 0) throw std::runtime_error("ptsname_r");
  linePath_ = name;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

// Until a first byte has come, a hang-up reported by the base class is taken back. A door that
// closes the line without sending anything is therefore not seen as hanging up, and the callers'
// loops end by their deadlines.
bool PtyCaller::readSome(std::string& into, Millis wait) {
  std::size_t before = into.size();
  bool more = StreamCaller::readSome(into, wait);
  if (into.size() > before) seenDoor_ = true;
  if (more || seenDoor_) return more;
  // Until the door has opened its end, the line reads as hung up.
  hungUp_ = false;
  // Polling a terminal whose other end is closed returns at once, so without this sleep the
  // waiting loops would spin.
  std::this_thread::sleep_for(Millis(2));
  return true;
}

TelnetClient::TelnetClient(int port) {
  // Made before the fork, as for the door: the child must not allocate.
  std::string path = terminal.linePath();
  std::string where = std::to_string(port);
  pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // The child now leads a session without a terminal, so opening this one without O_NOCTTY makes
    // it the controlling terminal.
    int slave = ::open(path.c_str(), O_RDWR);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::execlp("telnet", "telnet", "127.0.0.1", where.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

TelnetClient::~TelnetClient() {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool haveTelnetClient() { return std::system("command -v telnet >/dev/null 2>&1") == 0; }

// A `line` of 0 or more becomes the child's input and output. Otherwise an empty `console` gives
// it /dev/null as input and the pipe as output, and a named one becomes its terminal, with
// standard error inherited in both cases. Exit codes 125, 126 and 127 mean that the account, the
// folder or the program could not be taken.
DoorProcess::DoorProcess(const std::string& folder, std::map<std::string, std::string> environment,
                         std::string_view executable, const std::string& console, int line,
                         bool errorsOnLine, std::vector<std::string> arguments,
                         const Account* account) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::string program = executablePath(executable);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string e = *entry;
    std::string key = e.substr(0, e.find('='));
    // Inherited entries that the caller overrides are left out, so no name appears twice with two
    // values.
    if (environment.count(key) == 0) env.push_back(e);
  }
  for (auto& [key, value] : environment) env.push_back(key + "=" + value);
  // Everything the child needs is made before the fork: the test's other
  // threads may hold the allocator's lock at that moment, and a child
  // that allocates before exec would wait on it forever.
  std::vector<char*> envp;
  // These pointers lead into the strings of `env`, so that vector must not change between here and
  // the exec.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{program.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (line >= 0) {
      ::dup2(line, STDIN_FILENO);
      ::dup2(line, STDOUT_FILENO);
      ::dup2(errorsOnLine ? line : pipeFds[1], STDERR_FILENO);
    } else if (console.empty()) {
      int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(pipeFds[1], STDOUT_FILENO);
    } else {
      // A session of its own, with the console as its controlling terminal.
      ::setsid();
      int terminal = ::open(console.c_str(), O_RDWR);
      ::dup2(terminal, STDIN_FILENO);
      ::dup2(terminal, STDOUT_FILENO);
    }
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. The folder is entered afterwards, so the account itself needs access to it.
    if (account != nullptr &&
        (::setgroups(account->groups.size(), account->groups.data()) != 0 ||
         ::setgid(account->gid) != 0 || ::setuid(account->uid) != 0)) {
      ::_exit(125);
    }
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  output_ = pipeFds[0];
  ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
}

DoorProcess::~DoorProcess() {
  if (!ended_) {
    ::kill(pid_, SIGKILL);
    // The kill alone would leave a zombie; wait reaps the child and sets ended_.
    wait(Millis(5000));
  }
  if (output_ >= 0) ::close(output_);
}

void DoorProcess::collect(int waitMillis) {
  if (output_ < 0) return;
  pollfd fd{output_, POLLIN, 0};
  if (::poll(&fd, 1, waitMillis) <= 0) return;
  char bytes[4096];
  ssize_t n = ::read(output_, bytes, sizeof bytes);
  if (n > 0) captured_.append(bytes, static_cast<std::size_t>(n));
}

// Collecting output between the checks keeps the pipe from filling up, which would block the door
// in a write and stop it from ending. The result is the exit code, or -1 after a signal or a
// missed deadline; a later call returns the same status.
int DoorProcess::wait(Millis deadline) {
  auto end = Clock::now() + deadline;
  while (!ended_) {
    collect(10);
    int status = 0;
    pid_t done = ::wait4(pid_, &status, WNOHANG, &usage_);
    if (done == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (Clock::now() >= end) {
      // The report is taken before the kill, while the process still shows what it is waiting for.
      stuck_ = whereHeld(pid_);
      // Said where any failing check's output shows it.
      std::fprintf(stderr, "a door killed at its deadline: %s\n%s", stuck_.c_str(),
                   stacksOf(pid_).c_str());
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      ended_ = true;
      status_ = -1;
    }
  }
  // Picks up what the door wrote just before it ended. It stops at the first read that brings
  // nothing, and after 100 reads at the latest, in case a surviving child keeps writing.
  for (int i = 0; i < 100; ++i) {
    std::size_t before = captured_.size();
    collect(0);
    if (captured_.size() == before) break;
  }
  return status_;
}

void DoorProcess::signal(int number) { ::kill(pid_, number); }

// Finding the child ended also reaps it, so the status is stored here; wait then returns it
// instead of asking for a process that is gone.
bool DoorProcess::running() {
  if (ended_) return false;
  int status = 0;
  if (::wait4(pid_, &status, WNOHANG, &usage_) != pid_) return true;
  ended_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

const std::string& DoorProcess::output() {
  collect(0);
  return captured_;
}

SocketLine::SocketLine() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error("socketpair");
  }
  caller = ends[0];
  door = ends[1];
}

TcpLine::TcpLine() {
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is still zero, so the system picks a free one and getsockname reads it
  // back. Parallel tests thus do not compete for a fixed port.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("listen");
  }
  port = ntohs(address.sin_port);
}

TcpLine::~TcpLine() { ::close(listener); }

// The connection completes in the listener's queue, so one thread can call this first and accept
// afterwards; the reverse order would block in accept.
void TcpLine::connectClient() {
  client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect");
  }
}

void TcpLine::accept() { door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

// The length is given because the bytes include zeros; without it the string would end at the
// first one, after 8 bytes.
const std::string kTelnetOffers("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 12);

std::string onTheWire(const std::string& bytes) {
  std::string wire;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    wire.push_back(bytes[i]);
    if (bytes[i] == '\xff') wire.push_back('\xff');
    // A CR gets a NUL unless an LF follows it, so CR LF passes unchanged while a CR at the very
    // end becomes CR NUL. Text must therefore not be split between a CR and its LF.
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) wire.push_back('\0');
  }
  return wire;
}

long peakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmHWM: 5120 kB": the label is 6 characters long, and stol skips the
    // blanks and stops before the unit, giving 5120. Without such a line, as for a process already
    // gone, the result is -1.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TelnetDoor::TelnetDoor(std::map<std::string, std::string> environment) {
  writeDropFiles(dir);
  tcp.connectClient();
  tcp.accept();
  environment["VELDRASK_COM1"] = "telnet";
  door = std::make_unique<DoorProcess>(dir.path(), std::move(environment), "veldrask", "",
                                       tcp.door);
  ::close(tcp.door);
  // This process has just closed its copy of the door's end; otherwise the connection would stay
  // open after the door exits and the caller would see no hang-up.
  caller = std::make_unique<StreamCaller>(tcp.client);
}

// Undoes onTheWire: a doubled 0xFF counts as one and a NUL after a CR is dropped. Other bytes
// stay, negotiation included, so expected text must contain it.
std::string asTheClientReads(std::string_view wire) {
  std::string read;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    read.push_back(wire[i]);
    bool doubled = wire[i] == '\xff' && i + 1 < wire.size() && wire[i + 1] == '\xff';
    bool padded = wire[i] == '\r' && i + 1 < wire.size() && wire[i + 1] == '\0';
    if (doubled || padded) ++i;
  }
  return read;
}

void TelnetDoor::expectWire(const std::string& expected, Millis deadline) {
  std::string want = asTheClientReads(expected);
  std::string wire = std::move(pending_);
  pending_.clear();
  auto end = std::chrono::steady_clock::now() + deadline;
  // Enough has come once the client has read as much as is wanted, and a
  // CR at the end has had the moment its NUL may need.
  auto enough = [&] {
    std::string read = asTheClientReads(wire);
    return read.size() > want.size() ||
           (read.size() == want.size() && !(wire.ends_with('\r') || wire.ends_with('\xff')));
  };
  while (!enough() && std::chrono::steady_clock::now() < end && !caller->hungUp()) {
    wire += caller->receiveAny(Millis(20));
  }
  if (!enough()) wire += caller->receiveAny(Millis(200));
  // Split the wire where the client's reading reaches what is wanted; the
  // rest waits for the next expectation.
  std::size_t at = 0;
  std::size_t read = 0;
  // `at` counts wire bytes and `read` counts bytes as the client sees them. With "a" CR wanted and
  // "a" CR NUL "b" received, `at` ends at 3 and `read` at 2, leaving "b" for the next call.
  while (at < wire.size() && read < want.size()) {
    bool pair = (wire[at] == '\xff' && at + 1 < wire.size() && wire[at + 1] == '\xff') ||
                (wire[at] == '\r' && at + 1 < wire.size() && wire[at + 1] == '\0');
    at += pair ? 2 : 1;
    ++read;
  }
  pending_ = wire.substr(at);
  EXPECT_EQ(asTheClientReads(std::string_view(wire).substr(0, at)), want);
}

// Returns everything read, whether or not the text came in time, and keeps nothing back for a
// later expectWire.
std::string TelnetDoor::readUntil(const std::string& text, Millis deadline) {
  std::string want = asTheClientReads(text);
  std::string wire = std::move(pending_);
  pending_.clear();
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!asTheClientReads(wire).ends_with(want) && std::chrono::steady_clock::now() < end &&
         !caller->hungUp()) {
    wire += caller->receiveAny(Millis(20));
  }
  return asTheClientReads(wire);
}

DoorOnRoute::DoorOnRoute(Route route, std::map<std::string, std::string> environment) {
  writeDropFiles(dir);
  int doorEnd = -1;
  if (route == Route::Telnet || route == Route::Raw) {
    tcp.connectClient();
    tcp.accept();
    doorEnd = tcp.door;
    fd = tcp.client;
    environment["VELDRASK_COM1"] = route == Route::Telnet ? "telnet" : "raw";
  } else if (route == Route::Socket || route == Route::Bridge) {
    doorEnd = socket.door;
    fd = socket.caller;
    environment["VELDRASK_COM1"] = route == Route::Socket ? "stdio" : "bridge";
  } else {
    fd = pty.fd();
    environment["VELDRASK_COM1"] = pty.linePath();
  }
  // On the terminal route doorEnd is still -1, so the door gets no line on its standard streams
  // and opens the terminal by the path in its environment.
  door = std::make_unique<DoorProcess>(dir.path(), environment, "veldrask", "", doorEnd);
  if (doorEnd >= 0) ::close(doorEnd);
  // Only this route reads the first menu here; on the others it is left on the line for the test
  // to read.
  if (route == Route::Pty) {
    const std::string menu = menuBytes();
    EXPECT_EQ(pty.receive(menu.size()), menu);
  }
}

}  // namespace veldrask::test
