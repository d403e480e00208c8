#pragma once
// End-to-end helpers: the real `veldrask` run in a working directory, and a
// caller on the far side of a pseudo-terminal that plays keys byte by byte.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace veldrask::test {

using Millis = std::chrono::milliseconds;

/// The caller's end of a line: a descriptor the test reads and writes, the
/// door having the other end.
class StreamCaller {
 public:
  /// Takes `fd` over; it is closed with the caller.
  explicit StreamCaller(int fd = -1);
  virtual ~StreamCaller();
  StreamCaller(const StreamCaller&) = delete;
  StreamCaller& operator=(const StreamCaller&) = delete;

  int fd() const { return fd_; }
  void send(std::string_view bytes);
  /// Reads until `count` bytes have come, the line hangs up, or the deadline.
  std::string receive(std::size_t count, Millis deadline = Millis(5000));
  /// Reads until what came ends with `suffix`, or the deadline.
  std::string receiveUntil(std::string_view suffix, Millis deadline = Millis(5000));
  /// Reads until what came holds `text` anywhere, or the deadline.
  std::string receiveUntilFound(std::string_view text, Millis deadline = Millis(5000));
  /// What one read gives within `wait`: nothing when nothing came.
  std::string receiveAny(Millis wait) {
    std::string got;
    readSome(got, wait);
    return got;
  }
  /// Reads whatever comes until the line has been quiet for `quiet`.
  std::string receiveQuiet(Millis quiet);
  /// Waits until the door has let go of the line; true when it did.
  bool seesHangUp(Millis deadline = Millis(5000));
  bool hungUp() const { return hungUp_; }
  void hangUp();

 protected:
  /// One read with a deadline; false when nothing more can come.
  virtual bool readSome(std::string& into, Millis wait);

  int fd_ = -1;
  bool hungUp_ = false;
};

/// The caller's end of a virtual serial line. The door opens the other end,
/// named by `linePath()`, as COM1.
class PtyCaller : public StreamCaller {
 public:
  PtyCaller();
  const std::string& linePath() const { return linePath_; }
  bool seesHangUp(Millis deadline = Millis(5000)) {
    // The door has been on the line once it opened it, whether or not it sent.
    seenDoor_ = true;
    return StreamCaller::seesHangUp(deadline);
  }

 protected:
  bool readSome(std::string& into, Millis wait) override;

 private:
  std::string linePath_;
  bool seenDoor_ = false;
};

/// A real telnet client (Debian's telnet) on a pseudo-terminal that the
/// test plays, connected to `port` on the loopback.
struct TelnetClient {
  PtyCaller terminal;
  pid_t pid = -1;
  explicit TelnetClient(int port);
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;
};
bool haveTelnetClient();

/// An account a program is started as (the tests run as root to use one).
struct Account {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // its other groups
};

/// The real door, started in `folder` with its standard output captured.
class DoorProcess {
 public:
  /// With a `console` (a terminal's path), the door's standard input and
  /// output are that terminal, its controlling one; with a `line` (a
  /// descriptor), they are that descriptor and standard error is captured
  /// (or that descriptor too, with `errorsOnLine`); otherwise the input is
  /// /dev/null and the output is captured. `arguments` follow the program's
  /// name.
  DoorProcess(const std::string& folder, std::map<std::string, std::string> environment,
              std::string_view executable = "veldrask", const std::string& console = "",
              int line = -1, bool errorsOnLine = false, std::vector<std::string> arguments = {},
              const Account* account = nullptr);
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  /// The exit code, or -1 when the door did not end within the deadline (it
  /// is killed then) or ended by a signal.
  int wait(Millis deadline = Millis(15000));
  void signal(int number);
  /// Whether the door is still running; collects it once it has ended.
  bool running();
  /// What the door wrote on its standard output (standard error, with a
  /// line on the standard streams) so far.
  const std::string& output();
  pid_t pid() const { return pid_; }
  /// The ended door's resource use (CPU time, peak memory).
  const rusage& usage() const { return usage_; }
  /// Where a door that did not end within its deadline was held when it was
  /// killed (its state, kernel wait and system call, and any child it
  /// waited on); empty for a door that ended by itself.
  const std::string& stuck() const { return stuck_; }

 private:
  void collect(int waitMillis);
  pid_t pid_ = -1;
  int output_ = -1;
  std::string captured_;
  bool ended_ = false;
  int status_ = -1;
  rusage usage_{};
  std::string stuck_;
};

/// A connected pair of stream sockets: the test's end and the door's.
struct SocketLine {
  int caller = -1;
  int door = -1;
  SocketLine();
};

/// A loopback TCP connection: the test's client end and the door's end, as
/// inetd or a socket unit with Accept=yes hands it over.
struct TcpLine {
  int listener = -1;
  int client = -1;
  int door = -1;
  int port = 0;
  TcpLine();
  ~TcpLine();
  void connectClient();
  void accept();
};

/// The telnet line's opening offers: WILL ECHO, WILL SGA, WILL and DO BINARY.
extern const std::string kTelnetOffers;

/// The door's bytes as a telnet client receives them before binary
/// transmission is agreed: 0xFF doubled, a CR without an LF after it as
/// CR NUL.
std::string onTheWire(const std::string& bytes);

/// What a telnet client reads from those bytes: 0xFF undoubled, the NUL
/// after a CR dropped. A CR that ends one of the door's writes goes as
/// CR NUL even when an LF starts the next, so tests compare what the
/// client reads, never how the door cut its screens into writes.
std::string asTheClientReads(std::string_view wire);

/// A process's peak memory, from /proc.
long peakKiB(pid_t pid);

/// The real door on a telnet connection from the test, in a fresh working
/// directory holding the usual drop files.
struct TelnetDoor {
  TempDir dir;
  TcpLine tcp;
  std::unique_ptr<StreamCaller> caller;
  std::unique_ptr<DoorProcess> door;

  explicit TelnetDoor(std::map<std::string, std::string> environment = {});
  /// Reads what the door sends until the client has read as much as
  /// `expected` (the door's bytes on the wire) holds, and expects the same.
  void expectWire(const std::string& expected, Millis deadline = Millis(5000));
  /// Reads until what the client reads ends with `text` (the door's bytes
  /// on the wire), or the deadline; what the client read.
  std::string readUntil(const std::string& text, Millis deadline);

 private:
  /// Bytes that came after what the last expectation took.
  std::string pending_;
};

/// The real door in a fresh working directory holding the usual drop files,
/// on a fresh virtual line.
struct DoorOnLine {
  TempDir dir;
  PtyCaller caller;
  std::unique_ptr<DoorProcess> door;

  DoorOnLine() { writeDropFiles(dir); }
  /// Starts the door with COM1 on the line and `environment` besides.
  void start(std::map<std::string, std::string> environment = {}) {
    environment["VELDRASK_COM1"] = caller.linePath();
    door = std::make_unique<DoorProcess>(dir.path(), std::move(environment));
  }
};

/// The kinds of line the door is started on with its caller at the far
/// end: a telnet connection, a socket as standard streams ("stdio"), a
/// pseudo-terminal as COM1, a TCP connection from a client that speaks no
/// telnet ("raw"), and a bridge's pair of streams ("bridge").
enum class Route { Telnet, Socket, Pty, Raw, Bridge };

/// The real door on one kind of line, its caller on `fd`. On a
/// pseudo-terminal the menu has been read already: the line reads as hung
/// up until the door has opened its end.
struct DoorOnRoute {
  TempDir dir;
  TcpLine tcp;
  SocketLine socket;
  PtyCaller pty;
  std::unique_ptr<DoorProcess> door;
  int fd = -1;

  explicit DoorOnRoute(Route route, std::map<std::string, std::string> environment = {});
};

}  // namespace veldrask::test
