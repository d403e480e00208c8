// A test-only shim, loaded into the real door with LD_PRELOAD, that makes the
// N-th call of one kind fail as the machine may make it fail. Built for the
// tests only and installed nowhere. Its settings, from the environment:
//
//   VELDRASK_FAULT        kind:N:errno, the N-th counted call of that kind
//                         fails with errno (N of 0 fails every call)
//   VELDRASK_FAULT_ARM    a file: counting starts once it exists; without
//                         it, counting starts when main() is entered
//   VELDRASK_FAULT_COUNTS a file the shim writes at exit: each kind and how
//                         many calls of it were counted, and how many
//                         times the program slept (nanosleep), which is
//                         never failed
//   VELDRASK_FAULT_LOG    a file the shim appends to when it fails a call
//   VELDRASK_FAULT_PROGRAM the program the shim acts in (default veldrask);
//                         every other program started with it is untouched
//   VELDRASK_FAULT_TIME_SCALE  K: the program's monotonic clock runs K times
//                         as fast and its waits take a K-th of the time, so
//                         that the door's one-second pauses pass quickly
//   VELDRASK_FAULT_EXEC_HOLD  N: a child the program forks waits N ms
//                         before it starts a program, as a child does on a
//                         loaded machine; its signals then act as they
//                         would
//   VELDRASK_FAULT_TRACE  a file the shim appends an entry to for every
//                         write to a regular file or a terminal, every flush,
//                         cut and new file, in the order the program made
//                         them: what a power cut could leave is built from it
//
// A trace entry is a line "W name offset count", "C count" (bytes sent on a
// terminal: the caller's line), "S name" (a file flushed), "D" (a folder
// flushed), "T name length" or "N name" (a file made), the written bytes
// following the W and C lines, then a line end. Names are the last part of
// the file's path.
//
// A child forked by the program is untouched too, until it starts a program
// of its own: the fork is the parent's point. The sanitizer runtimes make
// their own system calls, which never pass through here.

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

namespace {

enum Kind {
  kOpen,
  kRead,
  kWrite,
  kFsync,
  kClose,
  kLseek,
  kFlock,
  kFtruncate,
  kPoll,
  kPipe,
  kFork,
  kReaddir,
  kMalloc,
  kKinds
};

// The folder is read through readdir(): glibc's own getdents64 call under
// it never passes through a shim, and readdir is where its failure shows.
const char* const kKindNames[kKinds] = {"open",  "read",  "write", "fsync",     "close",
                                        "lseek", "flock", "ftruncate", "poll", "pipe2",
                                        "fork",  "getdents64", "malloc"};

struct Fault {
  bool active = false;  // this process is the one the shim acts in
  bool counting = false;
  const char* armFile = nullptr;
  int kind = -1;
  long at = 0;
  int error = 0;
  long counts[kKinds] = {};
  long sleeps = 0;
};

Fault fault;
extern bool ready;
// Set while a call of the shim's own is under way, so that what it makes
// (an allocation inside operator new, for one) is not counted twice.
thread_local int inside = 0;

long timeScale = 1;
std::uint64_t warpBase = 0;

std::uint64_t realMonotonic() {
  timespec now{};
  ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

timespec shortened(const timespec& wait) {
  std::uint64_t nanos = (std::uint64_t(wait.tv_sec) * 1'000'000'000u + std::uint64_t(wait.tv_nsec)) /
                        std::uint64_t(timeScale);
  return timespec{time_t(nanos / 1'000'000'000u), long(nanos % 1'000'000'000u)};
}


void raw(int fd, const char* text) { ::syscall(SYS_write, fd, text, std::strlen(text)); }

void appendTo(const char* path, const char* text) {
  if (path == nullptr) return;
  int fd = static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  raw(fd, text);
  ::syscall(SYS_close, fd);
}

bool armed() {
  if (!fault.active || inside > 0) return false;
  if (!fault.counting && fault.armFile != nullptr) {
    fault.counting = ::syscall(SYS_faccessat, AT_FDCWD, fault.armFile, F_OK) == 0;
  }
  return fault.counting;
}

/// Whether a call comes from a sanitizer runtime, which checks memory with
/// calls of its own (a pipe to probe an address): those are not the door's.
bool fromSanitizer(const void* caller) {
  Dl_info where{};
  if (::dladdr(caller, &where) == 0 || where.dli_fname == nullptr) return false;
  return std::strstr(where.dli_fname, "libasan") != nullptr ||
         std::strstr(where.dli_fname, "libubsan") != nullptr;
}

/// Counts a call of `kind` made from `caller`; true when this one is to
/// fail (errno is set).
bool fails(Kind kind, const void* caller) {
  if (!armed() || fromSanitizer(caller)) return false;
  long n = ++fault.counts[kind];
  if (kind != fault.kind || (fault.at != 0 && n != fault.at)) return false;
  char entry[128];
  std::snprintf(entry, sizeof entry, "failed %s %ld with errno %d in pid %ld\n", kKindNames[kind],
                n, fault.error, static_cast<long>(::syscall(SYS_getpid)));
  appendTo(std::getenv("VELDRASK_FAULT_LOG"), entry);
  errno = fault.error;
  return true;
}

/// Runs once the program's own exit handlers and destructors have run, and
/// records its exit status too: what runs after it (the leak checker) can
/// still hold the process, and the check then knows how the program ended.
void writeCounts(int status, void*) {
  const char* path = std::getenv("VELDRASK_FAULT_COUNTS");
  if (!fault.active || path == nullptr) return;
  char text[64 * (kKinds + 3)] = "";
  for (int kind = 0; kind < kKinds; ++kind) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %ld\n", kKindNames[kind], fault.counts[kind]);
    std::strcat(text, line);
  }
  char line[96];
  std::snprintf(line, sizeof line, "nanosleep %ld\npid %ld\nexit %d\n", fault.sleeps,
                static_cast<long>(::syscall(SYS_getpid)), status);
  std::strcat(text, line);
  appendTo(path, text);
}

const char* tracePath = nullptr;

/// The last part of the path open on `fd`, or nothing for one the trace
/// leaves out; `kind` tells a file (f), a folder (d) or a terminal (c).
bool tracedName(int fd, char (&name)[256], char& kind) {
  struct stat info {};
  if (tracePath == nullptr || !fault.active || ::syscall(SYS_fstat, fd, &info) != 0) return false;
  kind = S_ISREG(info.st_mode) ? 'f' : S_ISDIR(info.st_mode) ? 'd' : S_ISCHR(info.st_mode) ? 'c' : 0;
  if (kind == 0) return false;
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  long length = ::syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  const char* last = std::strrchr(path, '/');
  const char* from = last != nullptr ? last + 1 : path;
  std::size_t size = std::min(std::strlen(from), sizeof name - 1);
  std::memcpy(name, from, size);
  name[size] = '\0';
  return true;
}

/// One trace entry: its line, and the bytes after it.
void trace(const char* line, const void* bytes = nullptr, std::size_t count = 0) {
  int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, tracePath,
                                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  iovec parts[3] = {{const_cast<char*>(line), std::strlen(line)},
                    {const_cast<void*>(bytes), count},
                    {const_cast<char*>("\n"), count > 0 ? 1u : 0u}};
  ::syscall(SYS_writev, fd, parts, 3);
  ::syscall(SYS_close, fd);
}

void traceWrite(int fd, long offset, const void* bytes, ssize_t wrote) {
  char name[256];
  char kind = 0;
  if (wrote <= 0 || !tracedName(fd, name, kind) || kind == 'd') return;
  char line[400];
  if (kind == 'f') {
    std::snprintf(line, sizeof line, "W %s %ld %zd\n", name, offset, wrote);
  } else {
    std::snprintf(line, sizeof line, "C %zd\n", wrote);
  }
  trace(line, bytes, static_cast<std::size_t>(wrote));
}

void traceFlush(int fd) {
  char name[256];
  char kind = 0;
  if (!tracedName(fd, name, kind) || kind == 'c') return;
  char line[300];
  std::snprintf(line, sizeof line, kind == 'd' ? "D\n" : "S %s\n", name);
  trace(line);
}

void traceCut(int fd, long length) {
  char name[256];
  char kind = 0;
  if (!tracedName(fd, name, kind) || kind != 'f') return;
  char line[300];
  std::snprintf(line, sizeof line, "T %s %ld\n", name, length);
  trace(line);
}

void traceMade(int fd) {
  char name[256];
  char kind = 0;
  if (!tracedName(fd, name, kind) || kind != 'f') return;
  char line[300];
  std::snprintf(line, sizeof line, "N %s\n", name);
  trace(line);
}

bool forkedByProgram = false;

void stopInChild() {
  forkedByProgram = fault.active;
  fault.active = false;
}

__attribute__((constructor)) void setUp() {
  ready = true;
  // Every program of the call keeps the one warped clock.
  if (const char* scale = std::getenv("VELDRASK_FAULT_TIME_SCALE")) {
    timeScale = std::max(1L, std::atol(scale));
    warpBase = realMonotonic();
  }
  // The program as the executable's name: the door starts its interpreter
  // by the name COMSPEC gives, not by its file's.
  const char* program = std::getenv("VELDRASK_FAULT_PROGRAM");
  char exe[4096] = "";
  long length = ::syscall(SYS_readlinkat, AT_FDCWD, "/proc/self/exe", exe, sizeof exe - 1);
  exe[length > 0 ? length : 0] = '\0';
  const char* name = std::strrchr(exe, '/') != nullptr ? std::strrchr(exe, '/') + 1 : exe;
  fault.active = std::strcmp(program != nullptr ? program : "veldrask", name) == 0;
  if (!fault.active) return;
  fault.armFile = std::getenv("VELDRASK_FAULT_ARM");
  tracePath = std::getenv("VELDRASK_FAULT_TRACE");
  if (const char* spec = std::getenv("VELDRASK_FAULT")) {
    char name[32] = "";
    if (std::sscanf(spec, "%31[a-z0-9]:%ld:%d", name, &fault.at, &fault.error) == 3) {
      for (int kind = 0; kind < kKinds; ++kind) {
        if (std::strcmp(name, kKindNames[kind]) == 0) fault.kind = kind;
      }
    }
  }
  ::pthread_atfork(nullptr, nullptr, stopInChild);
  ::on_exit(writeCounts, nullptr);
}

template <typename Call>
Call real(const char* name) {
  ++inside;
  auto call = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
  --inside;
  return call;
}

using MainCall = int (*)(int, char**, char**);
MainCall programMain = nullptr;

int countingMain(int argc, char** argv, char** env) {
  if (fault.armFile == nullptr) fault.counting = true;
  return programMain(argc, argv, env);
}

using SizeCall = void* (*)(std::size_t);
using NothrowCall = void* (*)(std::size_t, const std::nothrow_t&);

// The loader and the sanitizer runtime ask for memory while the next
// malloc is still being looked up; a little static room serves them, and
// free() leaves it alone.
alignas(16) char early[256 * 1024];
// Set by the shim's own start: before it, the next definitions may not be
// looked up at all (the sanitizer runtime is still setting up dlsym).
bool ready = false;
std::size_t earlyUsed = 0;
int resolving = 0;

void* earlyMemory(std::size_t size) {
  std::size_t start = (earlyUsed + 15) & ~std::size_t{15};
  if (start + size > sizeof early) return nullptr;
  earlyUsed = start + size;
  return std::memset(early + start, 0, size);
}

bool isEarly(const void* memory) {
  auto* byte = static_cast<const char*>(memory);
  return byte >= early && byte < early + sizeof early;
}

template <typename Call>
Call resolved(Call& next, const char* name) {
  if (next == nullptr && ready && resolving == 0) {
    ++resolving;
    next = real<Call>(name);
    --resolving;
  }
  return next;
}

/// The allocation kinds share one rule: a counted call that is to fail
/// gives nothing, as a machine out of memory does. Each hands on to the
/// next definition of its own name, so that what allocated it frees it.
template <typename Call, typename... Arguments>
void* allocate(const void* caller, Call& next, const char* name, bool throwing, std::size_t size,
               Arguments... arguments) {
  if (fails(kMalloc, caller)) {
    if (throwing) throw std::bad_alloc();
    return nullptr;
  }
  if (resolved(next, name) == nullptr) return earlyMemory(size);
  ++inside;
  void* memory = next(arguments...);
  --inside;
  return memory;
}
}  // namespace

// Every symbol is seen by the door's programs however the build hides the
// symbols of what it makes, or LD_PRELOAD would put nothing in the real
// call's place.
#define VELDRASK_SHIM extern "C" __attribute__((visibility("default")))

VELDRASK_SHIM int __libc_start_main(MainCall main, int argc, char** argv, void (*init)(),
                                    void (*fini)(), void (*rtldFini)(), void* stackEnd) {
  programMain = main;
  using StartCall = int (*)(MainCall, int, char**, void (*)(), void (*)(), void (*)(), void*);
  return real<StartCall>("__libc_start_main")(countingMain, argc, argv, init, fini, rtldFini,
                                              stackEnd);
}

#define VELDRASK_OPEN_CALL(name)                                               \
  VELDRASK_SHIM int name(const char* path, int flags, ...) {                    \
    va_list rest;                                                               \
    va_start(rest, flags);                                                      \
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0; \
    va_end(rest);                                                               \
    if (fails(kOpen, __builtin_return_address(0))) return -1;                                                \
    static auto next = real<int (*)(const char*, int, ...)>(#name);             \
    bool fresh = tracePath != nullptr && (flags & O_CREAT) != 0 &&              \
                 ::syscall(SYS_faccessat, AT_FDCWD, path, F_OK) != 0;           \
    int fd = next(path, flags, mode);                                           \
    if (fresh && fd >= 0) traceMade(fd);                                        \
    return fd;                                                                  \
  }
VELDRASK_OPEN_CALL(open)
VELDRASK_OPEN_CALL(open64)

#define VELDRASK_OPENAT_CALL(name)                                             \
  VELDRASK_SHIM int name(int folder, const char* path, int flags, ...) {        \
    va_list rest;                                                               \
    va_start(rest, flags);                                                      \
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0; \
    va_end(rest);                                                               \
    if (fails(kOpen, __builtin_return_address(0))) return -1;                                                \
    static auto next = real<int (*)(int, const char*, int, ...)>(#name);        \
    return next(folder, path, flags, mode);                                     \
  }
VELDRASK_OPENAT_CALL(openat)
VELDRASK_OPENAT_CALL(openat64)

// One plain forwarding call for each of the other kinds: fail it, or hand
// it to the next definition (the sanitizer's, then the C library's).
#define VELDRASK_CALL(kind, result, name, parameters, arguments)        \
  VELDRASK_SHIM result name parameters {                                 \
    if (fails(kind, __builtin_return_address(0))) return -1;                                          \
    static auto next = real<result(*) parameters>(#name);                \
    return next arguments;                                               \
  }
VELDRASK_CALL(kRead, ssize_t, read, (int fd, void* bytes, size_t count), (fd, bytes, count))
VELDRASK_CALL(kWrite, ssize_t, writev, (int fd, const iovec* parts, int count),
              (fd, parts, count))

VELDRASK_SHIM ssize_t write(int fd, const void* bytes, size_t count) {
  if (fails(kWrite, __builtin_return_address(0))) return -1;
  static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  long offset = tracePath != nullptr ? ::syscall(SYS_lseek, fd, 0, SEEK_CUR) : 0;
  ssize_t wrote = next(fd, bytes, count);
  if (tracePath != nullptr) traceWrite(fd, offset, bytes, wrote);
  return wrote;
}

#define VELDRASK_FLUSH_CALL(name)                                          \
  VELDRASK_SHIM int name(int fd) {                                         \
    if (fails(kFsync, __builtin_return_address(0))) return -1;            \
    static auto next = real<int (*)(int)>(#name);                          \
    int result = next(fd);                                                 \
    if (result == 0 && tracePath != nullptr) traceFlush(fd);               \
    return result;                                                         \
  }
VELDRASK_FLUSH_CALL(fsync)
VELDRASK_FLUSH_CALL(fdatasync)

// Linux lets go of the descriptor whatever close() answers, so a failed
// close has closed it too.
VELDRASK_SHIM int close(int fd) {
  static auto next = real<int (*)(int)>("close");
  bool failing = fails(kClose, __builtin_return_address(0));
  int error = errno;
  int result = next(fd);
  if (!failing) return result;
  errno = error;
  return -1;
}
VELDRASK_CALL(kLseek, off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence))
VELDRASK_CALL(kLseek, off64_t, lseek64, (int fd, off64_t offset, int whence),
              (fd, offset, whence))
VELDRASK_CALL(kFlock, int, flock, (int fd, int operation), (fd, operation))
#define VELDRASK_CUT_CALL(name, Length)                                       \
  VELDRASK_SHIM int name(int fd, Length length) {                             \
    if (fails(kFtruncate, __builtin_return_address(0))) return -1;           \
    static auto next = real<int (*)(int, Length)>(#name);                     \
    int result = next(fd, length);                                            \
    if (result == 0 && tracePath != nullptr) traceCut(fd, static_cast<long>(length)); \
    return result;                                                            \
  }
VELDRASK_CUT_CALL(ftruncate, off_t)
VELDRASK_CUT_CALL(ftruncate64, off64_t)

VELDRASK_SHIM int poll(pollfd* fds, nfds_t count, int timeout) {
  if (fails(kPoll, __builtin_return_address(0))) return -1;
  static auto next = real<int (*)(pollfd*, nfds_t, int)>("poll");
  if (timeout > 0) timeout = std::max(1, static_cast<int>(timeout / timeScale));
  return next(fds, count, timeout);
}

VELDRASK_SHIM int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  if (fails(kPoll, __builtin_return_address(0))) return -1;
  static auto next = real<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
  if (timeout == nullptr || timeScale == 1) return next(fds, count, timeout, mask);
  timespec wait = shortened(*timeout);
  return next(fds, count, &wait, mask);
}

VELDRASK_SHIM int nanosleep(const timespec* wait, timespec* left) {
  static auto next = real<int (*)(const timespec*, timespec*)>("nanosleep");
  if (armed()) ++fault.sleeps;
  if (timeScale == 1) return next(wait, left);
  timespec shorter = shortened(*wait);
  int result = next(&shorter, nullptr);
  if (left != nullptr) *left = timespec{};
  return result;
}

VELDRASK_SHIM int clock_gettime(clockid_t clock, timespec* now) {
  bool monotonic = clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_COARSE ||
                   clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_BOOTTIME;
  if (timeScale == 1 || !monotonic) {
    static auto next = real<int (*)(clockid_t, timespec*)>("clock_gettime");
    return next(clock, now);
  }
  // Every monotonic clock reads the one warped clock, the coarse one too.
  std::uint64_t nanos = warpBase + (realMonotonic() - warpBase) * std::uint64_t(timeScale);
  *now = timespec{time_t(nanos / 1'000'000'000u), long(nanos % 1'000'000'000u)};
  return 0;
}
VELDRASK_CALL(kPipe, int, pipe2, (int fds[2], int flags), (fds, flags))
VELDRASK_CALL(kPipe, int, pipe, (int fds[2]), (fds))
VELDRASK_CALL(kFork, pid_t, fork, (), ())

VELDRASK_SHIM int execve(const char* path, char* const argv[], char* const envp[]) {
  const char* hold = std::getenv("VELDRASK_FAULT_EXEC_HOLD");
  if (forkedByProgram && hold != nullptr) {
    long millis = std::atol(hold);
    timespec wait{millis / 1000, (millis % 1000) * 1'000'000};
    ::syscall(SYS_nanosleep, &wait, nullptr);
  }
  static auto next = real<int (*)(const char*, char* const*, char* const*)>("execve");
  return next(path, argv, envp);
}

VELDRASK_SHIM int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                              const posix_spawnattr_t* attributes, char* const argv[],
                              char* const envp[]) {
  if (fails(kFork, __builtin_return_address(0))) return errno;
  static auto next = real<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                                  const posix_spawnattr_t*, char* const*, char* const*)>(
      "posix_spawn");
  return next(pid, path, actions, attributes, argv, envp);
}

VELDRASK_SHIM dirent* readdir(DIR* folder) {
  if (fails(kReaddir, __builtin_return_address(0))) return nullptr;
  static auto next = real<dirent* (*)(DIR*)>("readdir");
  return next(folder);
}

VELDRASK_SHIM dirent64* readdir64(DIR* folder) {
  if (fails(kReaddir, __builtin_return_address(0))) return nullptr;
  static auto next = real<dirent64* (*)(DIR*)>("readdir64");
  return next(folder);
}


VELDRASK_SHIM void* malloc(std::size_t size) {
  static SizeCall next = nullptr;
  return allocate(__builtin_return_address(0), next, "malloc", false, size, size);
}

VELDRASK_SHIM void* calloc(std::size_t count, std::size_t size) {
  static void* (*next)(std::size_t, std::size_t) = nullptr;
  return allocate(__builtin_return_address(0), next, "calloc", false, count * size, count, size);
}

VELDRASK_SHIM void* realloc(void* memory, std::size_t size) {
  static void* (*next)(void*, std::size_t) = nullptr;
  if (isEarly(memory)) {
    void* moved = malloc(size);
    if (moved != nullptr) {
      std::memcpy(moved, memory, std::min<std::size_t>(size, early + sizeof early - static_cast<char*>(memory)));
    }
    return moved;
  }
  return allocate(__builtin_return_address(0), next, "realloc", false, size, memory, size);
}

VELDRASK_SHIM void free(void* memory) {
  static void (*next)(void*) = nullptr;
  if (memory == nullptr || isEarly(memory)) return;
  // Memory freed while free itself is being looked up is left alone.
  if (resolved(next, "free") != nullptr) next(memory);
}

void* operator new(std::size_t size) {
  static SizeCall next = nullptr;
  return allocate(__builtin_return_address(0), next, "_Znwm", true, size, size);
}
void* operator new[](std::size_t size) {
  static SizeCall next = nullptr;
  return allocate(__builtin_return_address(0), next, "_Znam", true, size, size);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  static NothrowCall next = nullptr;
  return allocate(__builtin_return_address(0), next, "_ZnwmRKSt9nothrow_t", false, size,
                                                      size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  static NothrowCall next = nullptr;
  return allocate(__builtin_return_address(0), next, "_ZnamRKSt9nothrow_t", false, size,
                                                      size, tag);
}
