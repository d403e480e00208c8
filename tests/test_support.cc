/*
 * Sets up what the door's tests run against and reads back what they leave: temporary folders,
 * configuration files, a mounted filesystem, a second process holding a lock. The classes hold
 * their resource until destroyed, and a mount made inside a TempDir's folder has to go before that
 * folder does. A failed mkdtemp, mkstemp, pipe or fork throws, while ageFolder,
 * changedEarlyInASecond and the mount attempt report failure for the test to check.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/door_error.h"

namespace veldrask::test {

TempDir::TempDir(bool enter, const std::string& under) {
  std::string pattern = under + "/vdXXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
  // previous_ stays empty here, which tells the destructor to leave the working directory alone.
  if (!enter) return;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Moves out first, or the process would be left in a deleted working directory; the error codes
  // keep the destructor from throwing.
  if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::dosPath() const {
  std::string dos = "C:" + path_;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file also reads as empty, so fileExists has to tell the two apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

bool ageFolder(const std::string& path) {
  timespec hourAgo{::time(nullptr) - 3600, 0};
  // These are the access and modification times; the kernel still sets the change time to now.
  const timespec times[2] = {hourAgo, hourAgo};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool changedEarlyInASecond(const std::string& folder, long from, long to) {
  timespec now{};
  for (;;) {
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The clock is looked at about every 10 ms, so a range narrower than that can be stepped over.
    if (now.tv_nsec >= from && now.tv_nsec <= to) break;
    ::usleep(10'000);
  }
  const timespec thisSecond[2] = {{now.tv_sec, 0}, {now.tv_sec, 0}};
  return ::utimensat(AT_FDCWD, folder.c_str(), thisSecond, 0) == 0;
}

WholeSecondMount::WholeSecondMount(const std::string& at) : at_(at) {
  if (::geteuid() != 0) {
    why = "only root mounts a filesystem";
    return;
  }
  char pattern[] = "/tmp/vdImgXXXXXX";
  int fd = ::mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  // Kept before the mount is tried, so the destructor deletes the image even when mounting fails.
  image_ = pattern;
  std::filesystem::create_directories(at_);
  // The paths reach the shell unquoted and must hold no spaces or shell characters. LookupTable's
  // 32 cases put 1000 files each into one mount, some 32,000 inodes, which 65536 leaves room for.
  std::string command = "truncate -s 128M " + image_ + " && mkfs.ext4 -q -F -I 128 -b 4096 -N 65536 " + image_ +
                        " >/dev/null 2>&1 && mount -o loop " + image_ + " " + at_ + " 2>/dev/null";
  mounted = std::system(command.c_str()) == 0;
  if (!mounted) why = "no loop mount of ext4 here";
}

WholeSecondMount::~WholeSecondMount() {
  if (mounted) (void)!std::system(("umount " + at_).c_str());
  if (!image_.empty()) ::unlink(image_.c_str());
}

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void writeDropFiles(const TempDir& dir, std::string_view portLine, std::string_view speedLine,
                    std::string_view nameLine) {
  writeFile(dir.file("sysfil.loc"), dir.dosPath() + "\r\n");
  std::string drop;
  drop.append(portLine).append("\r\n").append(speedLine).append("\r\n");
  for (int line = 3; line <= 9; ++line) drop.append("Y\r\n");
  drop.append(nameLine).append("\r\n");
  writeFile(dir.file("door.sys"), drop);
}

std::string hostDoorSys(std::string_view end, std::string_view port, std::string_view speed,
                        std::string_view name) {
  std::string file;
  for (std::string_view line :
       {port, speed, std::string_view("8"), std::string_view("3"), std::string_view("38400"),
        std::string_view("Y"), std::string_view("N"), std::string_view("Y"), std::string_view("Y"),
        name, std::string_view("CITY")}) {
    file.append(line).append(end);
  }
  return file;
}

std::string crlfLines(std::initializer_list<std::string_view> lines) {
  std::string file;
  for (std::string_view line : lines) file.append(line).append("\r\n");
  return file;
}

// Exceptions of other types pass through to the test.
int errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const DoorError& error) {
    return error.number();
  }
  return 0;
}

std::string executablePath(std::string_view name) {
  if (name.starts_with('/')) return std::string(name);
  return std::string(VELDRASK_BIN_DIR) + "/" + std::string(name);
}

OtherNodeHoldsTheFile::OtherNodeHoldsTheFile(const std::string& path) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
  node_ = ::fork();
  // The child leaves by _exit inside this block, so it never returns into the test runner or
  // flushes output buffers copied by the fork.
  if (node_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open(path.c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    char byte = 'r';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char byte = 0;
  // Blocks until the child has been through flock. With the parent's copy of the write end closed,
  // a child that dies early gives a read of 0 instead of a hang.
  if (node_ < 0 || ::read(ready[0], &byte, 1) != 1) throw std::runtime_error("the other node");
  ::close(ready[0]);
}

void OtherNodeHoldsTheFile::letGo() {
  // Makes a second call do nothing, as when the destructor follows an explicit letGo.
  if (node_ <= 0) return;
  char byte = 'g';
  (void)!::write(release_, &byte, 1);
  ::close(release_);
  ::waitpid(node_, nullptr, 0);
  node_ = -1;
}

}  // namespace veldrask::test
