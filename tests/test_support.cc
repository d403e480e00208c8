#include "test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/door_error.h"

namespace veldrask::test {

TempDir::TempDir() {
  char pattern[] = "/tmp/vdXXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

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

int errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const DoorError& error) {
    return error.number();
  }
  return 0;
}

std::string executablePath(std::string_view name) {
  return std::string(VELDRASK_BIN_DIR) + "/" + std::string(name);
}

}  // namespace veldrask::test
