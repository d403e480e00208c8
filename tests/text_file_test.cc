#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "door/door.h"
#include "host/door_error.h"
#include "host/file_name.h"
#include "host/text_file.h"
#include "sim/sim_platform.h"
#include "terminal/caller_channel.h"
#include "door_fixture.h"
#include "test_support.h"

namespace veldrask {
namespace {

using test::errorOf;
using test::readFile;
using test::writeFile;

struct NameCase {
  const char* name;
  const char* fullName;
  int error;
};

const NameCase kNames[] = {
    {"notes", "C:\\DOOR\\NOTES", 0},
    {"JOHNSMITH12", "C:\\DOOR\\JOHNSMIT.H12", 0},
    {"JOHNSMITH1234", "C:\\DOOR\\JOHNSMIT.H12", 0},
    {"johnsmith12", "C:\\DOOR\\JOHNSMIT.H12", 0},
    {"a.text", "C:\\DOOR\\A.TEX", 0},
    {"C:\\BBS\\door.sys", "C:\\BBS\\DOOR.SYS", 0},
    {"c:\\BBS\\\\door.sys", "C:\\BBS\\\\DOOR.SYS", 0},
    {"\\door.sys", "C:\\DOOR.SYS", 0},
    {"a b", "C:\\DOOR\\A B", 0},
    {".\\notes", "C:\\DOOR\\NOTES", 0},
    {"sub/../notes", "C:\\DOOR\\NOTES", 0},
    {"..\\x", "C:\\X", 0},
    {"LONGERNAME.TXT", nullptr, 64},
    {"A.B.C", nullptr, 64},
    {"a\x01" "b", nullptr, 64},
    {"a\"b", nullptr, 64},
    {"a+b", nullptr, 64},
    {"a,b", nullptr, 64},
    {"ab:c", nullptr, 64},
    {"a;b", nullptr, 64},
    {"a<b", nullptr, 64},
    {"a=b", nullptr, 64},
    {"a>b", nullptr, 64},
    {"a[b", nullptr, 64},
    {"a]b", nullptr, 64},
    {"a|b", nullptr, 64},
    {"*.txt", nullptr, 64},
    {"notes?", nullptr, 64},
    {".hidden", nullptr, 64},
    {"a...b", nullptr, 64},
    {"..\\..\\x", nullptr, 64},
    {"D:notes", nullptr, 68},
};

TEST(NameNormalisation, Table) {
  CurrentDirectory door = [](char drive) -> std::optional<std::string> {
    if (drive != 'C') return std::nullopt;
    return "\\DOOR";
  };
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    std::string full;
    int error = errorOf([&] { full = normaliseName(c.name, door); });
    EXPECT_EQ(error, c.error);
    if (c.fullName != nullptr) {
      EXPECT_EQ(full, c.fullName);
    }
  }
}

TEST(NameNormalisation, AFullNameOver129BytesIsRefused) {
  CurrentDirectory root = [](char) -> std::optional<std::string> { return "\\"; };
  std::string name;
  for (int i = 0; i < 13; ++i) name += "ABCDEFGH\\";
  name += "ABCDEF";
  // "C:\" and 123 bytes: 126, then 3 more to 129, 4 more past it.
  EXPECT_EQ(normaliseName(name, root).size(), 126u);
  EXPECT_EQ(normaliseName(name + "\\AB", root).size(), 129u);
  EXPECT_EQ(errorOf([&] { normaliseName(name + "\\ABC", root); }), 64);
}

TEST(NameNormalisation, FoldsFolderEntriesTheSameWay) {
  EXPECT_EQ(foldComponent("synchronet"), "SYNCHRON.ET");
  EXPECT_EQ(foldComponent("johnsmit.h12"), "JOHNSMIT.H12");
  EXPECT_EQ(foldComponent("my.file.txt"), std::nullopt);
}

/// A door on the simulated platform in a temporary working directory, for
/// driving the channel layer directly.
struct ChannelFixture : test::SimDoor {
  std::vector<std::string> readAll(int channel) {
    std::vector<std::string> lines;
    while (!atEndOfFile(host, channel)) lines.emplace_back(readLine(host, channel).bytes());
    return lines;
  }
  void write(int channel, std::string_view bytes) {
    for (char c : bytes) writeFileByte(host, channel, static_cast<std::uint8_t>(c));
  }
};

struct LineCase {
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(ChannelFixture, ReadLineTable) {
  const LineCase cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\rB", {"A", "B"}},
      {"A\nB\r\n", {"A\nB"}},
      {"A\n\rB\r\n", {"A\n\rB"}},
      {std::string("A\0B\r", 4), {"AB"}},
      {"A\n\n\rB\r\n", {"A\n\n\rB"}},
      {"a\nb\n", {"a\nb\n"}},
      {"last line", {"last line"}},
      {"\r\n\r\n", {"", ""}},
      {"A\r\nB\x1a" "C\r\n", {"A", "B"}},
      {"", {}},
      {"\x1a", {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    writeFile(dir.file("lines"), c.bytes);
    openChannel(host, 2, "lines", Mode::Input);
    EXPECT_EQ(readAll(2), c.lines);
    EXPECT_EQ(errorOf([&] { readLine(host, 2); }), 62);
    closeChannel(host, 2);
  }
}

TEST_F(ChannelFixture, ALongLineComesBackWhole) {
  std::string line(300, 'x');
  writeFile(dir.file("long"), line + "\r\n");
  openChannel(host, 2, "long", Mode::Input);
  EXPECT_EQ(readLine(host, 2), std::string_view(line));
  EXPECT_TRUE(atEndOfFile(host, 2));
}

TEST_F(ChannelFixture, AppendWritesOverATrailingEndOfDataByte) {
  writeFile(dir.file("abc"), "abc\r\n\x1a");
  openChannel(host, 3, "abc", Mode::Append);
  write(3, "def\r\n");
  closeChannel(host, 3);
  EXPECT_EQ(readFile(dir.file("abc")), "abc\r\ndef\r\n");
}

TEST_F(ChannelFixture, AnEarlyEndOfDataByteHidesWhatIsAppended) {
  std::string early = "x\r\n\x1a" + std::string(200, 'y');
  writeFile(dir.file("early"), early);
  openChannel(host, 3, "early", Mode::Append);
  write(3, "new\r\n");
  closeChannel(host, 3);
  EXPECT_EQ(readFile(dir.file("early")), early + "new\r\n");
  openChannel(host, 2, "early", Mode::Input);
  EXPECT_EQ(readAll(2), std::vector<std::string>{"x"});
}

TEST_F(ChannelFixture, AppendCreatesAMissingFileInLowerCase) {
  openChannel(host, 3, "JOHNSMITH12", Mode::Append);
  closeChannel(host, 3);
  EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"johnsmit.h12"});
  EXPECT_EQ(readFile(dir.file("johnsmit.h12")), "");
  // The lower-case file is found again under its upper-case FullName.
  openChannel(host, 2, "johnsmith12", Mode::Input);
  EXPECT_TRUE(atEndOfFile(host, 2));
}

TEST_F(ChannelFixture, FoldersAreFoundExactlyThenByCaseThenByTheirFoldedName) {
  std::filesystem::create_directory(dir.file("synchronet"));
  writeFile(dir.file("synchronet/door.sys"), "by fold\r\n");
  openChannel(host, 2, "SYNCHRON.ET\\DOOR.SYS", Mode::Input);
  EXPECT_EQ(readLine(host, 2), std::string_view("by fold"));
  closeChannel(host, 2);
  // Where several entries answer, the first in byte order wins.
  writeFile(dir.file("Notes"), "upper\r\n");
  writeFile(dir.file("nOTES"), "lower\r\n");
  openChannel(host, 2, "notes", Mode::Input);
  EXPECT_EQ(readLine(host, 2), std::string_view("upper"));
  closeChannel(host, 2);
  writeFile(dir.file("NOTES"), "exact\r\n");
  openChannel(host, 2, "notes", Mode::Input);
  EXPECT_EQ(readLine(host, 2), std::string_view("exact"));
}

TEST_F(ChannelFixture, OutputOnAnExistingFileClosedUnwrittenLeavesItEmpty) {
  writeFile(dir.file("old"), "old contents\r\n");
  openChannel(host, 3, "old", Mode::Output);
  closeChannel(host, 3);
  EXPECT_EQ(readFile(dir.file("old")), "");
}

TEST_F(ChannelFixture, OneHostTransferPer512Bytes) {
  writeFile(dir.file("big"), std::string(1500, 'a') + "\r\n");
  sim.fileReads = 0;
  openChannel(host, 2, "big", Mode::Input);
  EXPECT_EQ(readLine(host, 2).size(), 1500u);
  EXPECT_TRUE(atEndOfFile(host, 2));
  EXPECT_EQ(sim.fileReads, 4);  // 512, 512, 478, and the empty read at the end
  sim.fileWrites = 0;
  openChannel(host, 3, "out", Mode::Output);
  write(3, std::string(1100, 'b'));
  EXPECT_EQ(sim.fileWrites, 2);
  closeChannel(host, 3);
  EXPECT_EQ(sim.fileWrites, 3);
  EXPECT_EQ(readFile(dir.file("out")).size(), 1100u);
}

TEST_F(ChannelFixture, SecondWriterOfTheSameFileIsAlreadyOpen) {
  openChannel(host, 2, "notes", Mode::Append);
  EXPECT_EQ(errorOf([&] { openChannel(host, 3, "NOTES", Mode::Append); }), 55);
  EXPECT_EQ(errorOf([&] { openChannel(host, 3, "notes", Mode::Output); }), 55);
  // A reader beside a writer is allowed.
  openChannel(host, 4, "notes", Mode::Input);
  writeFile(dir.file("sysfil.loc"), "C:\\\r\n");
  openChannel(host, 8, "sysfil.loc", Mode::Input);
  EXPECT_EQ(errorOf([&] { openChannel(host, 5, "sysfil.loc", Mode::Append); }), 55);
}

TEST_F(ChannelFixture, OpeningAnOpenChannelLeavesItWorking) {
  writeFile(dir.file("one"), "1\r\n");
  writeFile(dir.file("two"), "2\r\n");
  openChannel(host, 2, "one", Mode::Input);
  EXPECT_EQ(errorOf([&] { openChannel(host, 2, "two", Mode::Input); }), 55);
  EXPECT_EQ(readLine(host, 2), std::string_view("1"));
  closeChannel(host, 2);
  closeChannel(host, 2);
  closeChannel(host, 7);
}

TEST_F(ChannelFixture, ChannelErrors) {
  writeFile(dir.file("here"), "x");
  EXPECT_EQ(errorOf([&] { openChannel(host, 0, "here", Mode::Input); }), 52);
  EXPECT_EQ(errorOf([&] { openChannel(host, 256, "here", Mode::Input); }), 52);
  EXPECT_EQ(errorOf([&] { openChannel(host, 2, "", Mode::Input); }), 52);
  EXPECT_EQ(errorOf([&] { readLine(host, 2); }), 52);
  EXPECT_EQ(errorOf([&] { openChannel(host, 2, "missing", Mode::Input); }), 53);
  EXPECT_EQ(errorOf([&] { openChannel(host, 2, "nofolder\\x", Mode::Input); }), 76);
  EXPECT_EQ(errorOf([&] { openChannel(host, 2, "nofolder\\x", Mode::Append); }), 76);
  EXPECT_EQ(errorOf([&] { openChannel(host, 2, "E:\\x", Mode::Input); }), 76);
  EXPECT_EQ(errorOf([&] { openChannel(host, 2, "PIPE:", Mode::Input); }), 54);
  EXPECT_EQ(errorOf([&] { openChannel(host, 2, "KYBD:", Mode::Input); }), 68);
  openChannel(host, 3, "here", Mode::Append);
  EXPECT_EQ(errorOf([&] { readLine(host, 3); }), 62);
  EXPECT_EQ(errorOf([&] { atEndOfFile(host, 3); }), 54);
  openChannel(host, 2, "here", Mode::Input);
  EXPECT_EQ(errorOf([&] { printText(host, Target::channel(2), "x"); }), 54);
  EXPECT_EQ(errorOf([&] { printText(host, Target::channel(9), "x"); }), 52);
}

TEST_F(ChannelFixture, AReadOnlyFileCannotBeAppendedTo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  writeFile(dir.file("locked"), "x");
  ::chmod(dir.file("locked").c_str(), 0444);
  EXPECT_EQ(errorOf([&] { openChannel(host, 3, "locked", Mode::Append); }), 75);
}

TEST_F(ChannelFixture, AWriterInAnotherProcessIsAPermissionDenial) {
  writeFile(dir.file("shared"), "x");
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(dir.file("shared").c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    char byte = 'r';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(errorOf([&] { openChannel(host, 3, "shared", Mode::Append); }), 70);
  EXPECT_FALSE(host.channels().isOpen(3));
  // Reading takes no lock.
  openChannel(host, 2, "shared", Mode::Input);
  closeChannel(host, 2);
  (void)!::write(release[1], &byte, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  openChannel(host, 3, "shared", Mode::Append);
}

TEST_F(ChannelFixture, FileRecordsDrawOnTheTextStore) {
  std::size_t before = door.store().used();
  openChannel(host, 3, "notes", Mode::Append);
  EXPECT_GT(door.store().used(), before + 512);
  Text filler(door.store(), std::string(30000, 'f'));
  Text more(door.store(), std::string(door.store().free() - 100, 'f'));
  EXPECT_EQ(errorOf([&] { openChannel(host, 4, "other", Mode::Append); }), 7);
  EXPECT_FALSE(test::fileExists(dir.file("other")));
  closeChannel(host, 3);
}

}  // namespace
}  // namespace veldrask
