#include "node/drop_file.h"

#include <gtest/gtest.h>

#include <string>

namespace veldrask::node {
namespace {

using namespace std::string_literals;

/// Lines 1 to 9 of a DOOR.SYS as hosts write them, then the name.
std::string doorSys(std::string_view end,
                    std::string_view port = "COM1:", std::string_view speed = "38400",
                    std::string_view name = "JOHN SMITH") {
  std::string file;
  for (std::string_view line :
       {port, speed, std::string_view("8"), std::string_view("3"), std::string_view("38400"),
        std::string_view("Y"), std::string_view("N"), std::string_view("Y"), std::string_view("Y"),
        name, std::string_view("CITY")}) {
    file.append(line).append(end);
  }
  return file;
}

std::string lines(std::initializer_list<std::string_view> all) {
  std::string file;
  for (std::string_view line : all) file.append(line).append("\r\n");
  return file;
}

struct HostFileCase {
  std::string path;
  std::string bytes;
  std::string name;  // empty: a fault on `faultLine`
  std::string node;
  std::size_t faultLine;
};

TEST(HostDropFiles, Table) {
  const HostFileCase cases[] = {
      {"/bbs/node3/door.sys", doorSys("\r\n"), "JOHN SMITH", "3"},
      {"DOOR.SYS", doorSys("\n"), "JOHN SMITH", "3"},
      {"Door.Sys", doorSys("\r"), "JOHN SMITH", "3"},
      {"door.sys", doorSys("\r\n") + "\x1a", "JOHN SMITH", "3"},
      {"door.sys", doorSys("\n", "COM0:", "0"), "JOHN SMITH", "3"},
      {"door.sys", doorSys("\r\n", "COM2323:", "115200", "  Ann  O'Neil \xe9"),
       "  Ann  O'Neil \xe9", "3"},
      {"door32.sys",
       lines({"2", "5", "38400", "BBS", "1", "Real Name", "Alias", "10", "60", "1", "7"}),
       "Real Name", "7"},
      {"DOOR32.SYS", lines({"2", "5", "38400", "BBS", "1", "", "Alias", "10", "60", "1", "2"}),
       "Alias", "2"},
      {"door32.sys", lines({"2", "5", "38400", "BBS", "1", "Real Name", "Alias"}), "Real Name",
       "1"},
      {"DORINFO1.DEF", lines({"BBS", "SYS", "OP", "COM0", "0 BAUD,N,8,1", " 0", "JOHN", "SMITH"}),
       "JOHN SMITH", "1"},
      {"dorinfo3.def", lines({"BBS", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", " 0", "GUEST", ""}),
       "GUEST", "3"},
      {"DORINFOB.DEF", lines({"BBS", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", " 0", "A", "B"}),
       "A B", "11"},
      // What cannot be read: the line it concerns.
      {"door.sys", lines({"COM1:", "38400", "8", "1", "x", "Y", "N", "Y", "Y"}), "", "", 10},
      {"door.sys", doorSys("\r\n", "COM1:", "0", " "), "", "", 10},
      {"door.sys", "", "", "", 10},
      {"door32.sys", lines({"2", "5", "38400", "BBS", "1", "", ""}), "", "", 7},
      {"door32.sys", lines({"2", "5", "38400", "BBS"}), "", "", 6},
      {"dorinfo1.def", lines({"BBS", "SYS", "OP"}), "", "", 7},
      {"drop.txt", doorSys("\r\n"), "", "", 0},
  };
  for (const HostFileCase& c : cases) {
    SCOPED_TRACE(c.path + " " + testing::PrintToString(c.bytes));
    auto read = readHostDropFile(c.path, c.bytes);
    if (c.name.empty()) {
      ASSERT_TRUE(std::holds_alternative<DropFileFault>(read));
      EXPECT_EQ(std::get<DropFileFault>(read).line, c.faultLine);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<CallerOnNode>(read)) << std::get<DropFileFault>(read).what;
    EXPECT_EQ(std::get<CallerOnNode>(read).name, c.name);
    EXPECT_EQ(std::get<CallerOnNode>(read).node, c.node);
  }
}

TEST(DoorDropFile, HasTheDoorsOwnLayout) {
  EXPECT_EQ(doorDropFile({"  Ann  O'Neil \xe9", "3"}),
            "COM1:\r\n19200\r\n8\r\n3\r\n19200\r\nY\r\nN\r\nY\r\nY\r\n  Ann  O'Neil \xe9\r\n");
  EXPECT_EQ(sysfilFor("/tmp/vnab12cd"), "C:\\tmp\\vnab12cd\r\n");
}

}  // namespace
}  // namespace veldrask::node
