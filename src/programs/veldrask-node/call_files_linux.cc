#include "programs/veldrask-node/call_files_linux.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "programs/veldrask-node/drop_file.h"

namespace veldrask::node {

namespace {

/// A file in memory holding `bytes`, read from its start; -1 with errno
/// set when it cannot be made. Not passed on to a command the door runs.
int fileInMemory(const char* name, std::string_view bytes) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  // Written at its start, so that the door's first read is there.
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    int error = errno == 0 ? ENOSPC : errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<CallFiles> handCallFiles(std::string_view dropFile) {
  int sysfil = fileInMemory(kCallSysfil, sysfilFor(kCallFolder));
  if (sysfil < 0) return std::nullopt;
  int drop = fileInMemory(kCallDropFile, dropFile);
  if (drop < 0) {
    int error = errno;
    ::close(sysfil);
    errno = error;
    return std::nullopt;
  }
  std::string folder(kCallFolder);
  return CallFiles{{dosPathOf(folder + "/" + kCallSysfil), sysfil},
                   {dosPathOf(folder + "/" + kCallDropFile), drop}};
}

}  // namespace veldrask::node
