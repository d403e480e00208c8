// veldrask-command: the host's own command interpreter, run by the door when
// the environment names no other. It takes "/C" and one command line, knows
// the command "dir" with an optional pattern, and performs the redirections
// ">" and ">>" itself. Redirected names follow the door's own name rules, so
// "userid.lst" here is the file the door opens as USERID.LST.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/door_error.h"
#include "host/file_name.h"
#include "interpreter/dir_listing.h"
#include "platform/files_posix.h"
#include "platform/posix_call.h"

namespace {

using veldrask::DirEntry;

std::string trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) result.push_back(std::move(word));
      word.clear();
      continue;
    }
    word.push_back(c);
  }
  if (!word.empty()) result.push_back(std::move(word));
  return result;
}

std::vector<DirEntry> readFolder(std::string_view pattern) {
  std::vector<DirEntry> entries;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return entries;
  while (dirent* found = ::readdir(dir)) {
    std::string name = found->d_name;
    // Hidden names are left out, as the door cannot open them anyway. So are
    // names holding a control byte, which no DOS directory can hold: a 0x1A
    // would end the listing for the door's reader, a CR split its line.
    if (name.empty() || name[0] == '.') continue;
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      continue;
    }
    if (!veldrask::matchesPattern(name, pattern)) continue;
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) continue;
    tm local{};
    ::localtime_r(&info.st_mtime, &local);
    DirEntry entry;
    entry.name = name;
    entry.directory = S_ISDIR(info.st_mode);
    entry.size = entry.directory ? 0 : static_cast<std::uint64_t>(info.st_size);
    entry.year = local.tm_year + 1900;
    entry.month = local.tm_mon + 1;
    entry.day = local.tm_mday;
    entry.hour = local.tm_hour;
    entry.minute = local.tm_min;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

/// Opens the redirection's file the way the door names files; -1 if it
/// cannot be had.
int openRedirection(const std::string& name, bool append) {
  std::string path;
  try {
    std::string fullName = veldrask::normaliseName(
        name, [](char drive) -> std::optional<std::string> {
          if (drive != veldrask::kCurrentDrive) return std::nullopt;
          return veldrask::workingDirectoryAsDos();
        });
    veldrask::ResolvedPath where = veldrask::resolveFullName(fullName);
    if (where.status != veldrask::HostStatus::Ok) return -1;
    path = where.path;
  } catch (const veldrask::DoorError&) {
    return -1;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
  return veldrask::retryOnInterrupt([&] { return ::open(path.c_str(), flags, 0644); });
}

bool writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = veldrask::retryOnInterrupt(
        [&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "/C") return 0;
  std::string line = argv[2];
  for (int i = 3; i < argc; ++i) line.append(" ").append(argv[i]);

  int output = STDOUT_FILENO;
  std::size_t arrow = line.find('>');
  std::string command = line.substr(0, arrow);
  if (arrow != std::string::npos) {
    bool append = line.compare(arrow, 2, ">>") == 0;
    std::string target = trim(std::string_view(line).substr(arrow + (append ? 2 : 1)));
    output = target.empty() ? -1 : openRedirection(target, append);
    if (output < 0) {
      writeAll(STDERR_FILENO, "File creation error\r\n");
      return 1;
    }
  }

  std::vector<std::string> parts = words(command);
  std::string name = parts.empty() ? std::string() : parts[0];
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; });
  std::string text;
  int status = 0;
  if (name == "DIR") {
    std::string pattern = parts.size() > 1 ? parts[1] : "*.*";
    std::string folder = veldrask::workingDirectoryAsDos().value_or("\\");
    text = veldrask::formatListing(folder, readFolder(pattern));
  } else if (!name.empty()) {
    text = std::string(veldrask::kBadCommand) + "\r\n";
    status = 1;
  }
  bool wrote = writeAll(output, text);
  if (output != STDOUT_FILENO && ::fsync(output) != 0 && errno != EINVAL) wrote = false;
  if (output != STDOUT_FILENO) ::close(output);
  return wrote ? status : 1;
}
