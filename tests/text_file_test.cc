#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "door/door.h"
#include "host/door_error.h"
#include "host/file_name.h"
#include "host/text_file.h"
#include "platform/files_linux.h"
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

// The scan of a large folder asks whether each name folds to the one the
// caller typed without building every fold: its answer is the fold's.
TEST(NameNormalisation, AFoldIsMatchedAsItIsBuilt) {
  const char* names[] = {"johnsmith12",  "JohnSmith123", "johnsmit.h12", "johnsmit.h1",
                         "johnsmith",    "johnsmit",     "johnsmit.h12x", "john.smith12",
                         ".johnsmith12", "john:smith12", "j",            "",
                         "johnsmi.th12", "JOHNSMITH12.TXT"};
  for (std::string_view folded : {"JOHNSMIT.H12", "JOHNSMIT", "JOHN.SMI", "J"}) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(name) + " against " + std::string(folded));
      EXPECT_EQ(foldsTo(name, folded), foldComponent(name) == folded);
    }
  }
}

/// Reads `folder` ahead to its end, as the door does while its caller is
/// idle, as though its last change were an hour old.
void readAhead(const std::string& folder) {
  ASSERT_TRUE(test::ageFolder(folder));
  LinuxFiles files;
  files.readFolderAhead(std::filesystem::canonical(folder));
  while (files.folderReadDueIn() == 0) files.readFolderSlice();
  ASSERT_FALSE(files.folderReadDueIn()) << "the folder was not read to its end";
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

struct TailCase {
  std::string before;
  std::string after;  // once "new\r\n" is appended
};

// Data that ends inside a line, whatever cut it short (an LF alone ends
// none), gets the line end it lacks before the new line, in the same
// write, so that the new line starts one of its own; data that ends in a
// line end, or nothing, is appended to as it is. The byte before the
// look-back's first counts too. What follows a 0x1A end mark was never
// the file's text: the new line ends the file.
TEST_F(ChannelFixture, AnAppendStartsALineOfItsOwn) {
  const std::string y200(200, 'y');
  const std::string z127(127, 'z');
  const TailCase cases[] = {
      {"", "new\r\n"},
      {"a\r\n", "a\r\nnew\r\n"},
      {"a\n", "a\n\r\nnew\r\n"},
      {"\n", "\n\r\nnew\r\n"},
      {"a\r\n\n", "a\r\n\n\r\nnew\r\n"},
      {"a", "a\r\nnew\r\n"},
      {"a\r", "a\r\nnew\r\n"},
      {"a\r\n\x1a", "a\r\nnew\r\n"},
      {"ab\x1a", "ab\r\nnew\r\n"},
      {std::string(300, 'y'), std::string(300, 'y') + "\r\nnew\r\n"},
      {y200 + "\r\n\x1a" + z127, y200 + "\r\nnew\r\n"},
      {y200 + "y\x1a" + z127, y200 + "y\r\nnew\r\n"},
      {"a\r\n\x1a\x1a old", "a\r\nnew\r\n"},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before.size() > 40 ? c.before.substr(190, 20) : c.before));
    writeFile(dir.file("tail"), c.before);
    int writes = sim.fileWrites;
    openChannel(host, 3, "tail", Mode::Append);
    write(3, "new\r\n");
    commitLine(host, 3);
    closeChannel(host, 3);
    EXPECT_EQ(readFile(dir.file("tail")), c.after);
    EXPECT_EQ(sim.fileWrites, writes + 1);
  }
}

// A user file past 2 GiB, years of notes, is appended to at its end as any
// other: a 32-bit build keeps 64-bit file offsets. The file is sparse.
TEST_F(ChannelFixture, AnAppendPastTwoGibibytes) {
  constexpr off_t kLarge = (off_t{1} << 31) + 4096;
  int fd = ::open(dir.file("large").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  bool made = ::ftruncate(fd, kLarge) == 0 && ::pwrite(fd, "last\r\n", 6, kLarge) == 6;
  ::close(fd);
  if (!made) GTEST_SKIP() << "this folder cannot hold a sparse file past 2 GiB";
  openChannel(host, 3, "large", Mode::Append);
  write(3, "new\r\n");
  closeChannel(host, 3);
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("large").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, kLarge + 11);
  char tail[11];
  fd = ::open(dir.file("large").c_str(), O_RDONLY);
  EXPECT_EQ(::pread(fd, tail, sizeof tail, kLarge), 11);
  ::close(fd);
  EXPECT_EQ(std::string(tail, sizeof tail), "last\r\nnew\r\n");
}

TEST_F(ChannelFixture, AnEarlyEndOfDataByteHidesWhatIsAppended) {
  std::string early = "x\r\n\x1a" + std::string(200, 'y');
  writeFile(dir.file("early"), early);
  openChannel(host, 3, "early", Mode::Append);
  write(3, "new\r\n");
  closeChannel(host, 3);
  // The data ends inside the line of y's: the new line starts one of its own.
  EXPECT_EQ(readFile(dir.file("early")), early + "\r\nnew\r\n");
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

/// How a name is found in a folder of these entries: each file holds its own
/// name, a name ending in "/" is a folder holding door.sys.
struct LookupCase {
  std::vector<std::string> entries;
  std::string name;
  std::string found;  // the entry read, or empty with `error`
  int error;
  NameRules rules = NameRules::Caller;
};

constexpr NameRules kSysop = NameRules::AsWritten;

// The spellings the door can know are looked at first; the folder is read
// only when none of them is there, and a folded name that several entries
// share is ambiguous unless one of them has that very name. Each case runs
// twice: in a small folder, which is read, and among a thousand other
// entries, where every name that could answer is looked up instead, and
// there again with the folder read ahead as while a caller is idle; the
// answers are the same.
TEST_F(ChannelFixture, LookupTable) {
  const LookupCase cases[] = {
      {{"notes"}, "notes", "notes"},
      {{"NOTES"}, "notes", "NOTES"},
      {{"Notes"}, "notes", "Notes"},
      {{"notes", "Notes"}, "NOTES", "notes"},
      {{"Notes", "nOTES"}, "notes", "Notes"},
      {{"synchronet"}, "SYNCHRON.ET", "synchronet"},
      {{"johnsmith12"}, "JOHNSMITH12", "johnsmith12"},
      {{"sbbs-node-01", "sbbs-node-02"}, "sbbs-node-02", "", 53},
      {{"sbbs-node-01", "sbbs-node-02", "SBBS-NOD.E-0"}, "sbbs-node-02", "SBBS-NOD.E-0"},
      {{"sbbs-node-01", "notes"}, "sbbs-node-02", "sbbs-node-01"},
      {{}, "missing", "", 53},
      {{"sbbs-node-01/", "sbbs-node-02/"}, "sbbs-node-02\\door.sys", "", 76},
      {{"sbbs-node-01/", "sbbs-node-02/", "sbbs-nod.e-0/"}, "sbbs-node-02\\door.sys",
       "sbbs-nod.e-0/door.sys"},
      {{"synchronet/"}, "synchronet\\door.sys", "synchronet/door.sys"},
      // A path the sysop wrote names entries as written: a long name is that
      // entry or none, never a sibling that cuts alike, and may hold full
      // stops; an 8.3 name as written still finds the entry that cuts to it.
      {{"sbbs-node-01/"}, "sbbs-node-02\\door.sys", "", 76, kSysop},
      {{"sbbs-node-01/", "sbbs-node-02/"}, "sbbs-node-02\\door.sys", "sbbs-node-02/door.sys", 0,
       kSysop},
      {{"Sbbs-Node-02/"}, "sbbs-node-02\\door.sys", "Sbbs-Node-02/door.sys", 0, kSysop},
      {{"sbbs-node-01"}, "sbbs-node-02", "", 53, kSysop},
      {{"veldrask-1.2.0/"}, "veldrask-1.2.0\\door.sys", "veldrask-1.2.0/door.sys", 0, kSysop},
      {{"sysfil-node2.loc"}, "sysfil-node2.loc", "sysfil-node2.loc", 0, kSysop},
      {{"veldrask-1.2.0/"}, "veldrask-1.2.1\\door.sys", "", 76, kSysop},
      {{"synchronet/"}, "SYNCHRON.ET\\door.sys", "synchronet/door.sys", 0, kSysop},
      {{"sbbs-node-01/", "sbbs-node-02/"}, "SBBS-NOD.E-0\\door.sys", "", 76, kSysop},
      // Every byte Linux takes in a name is the sysop's to write; a caller's
      // name keeps the host's rules.
      {{"c++/"}, "c++\\door.sys", "c++/door.sys", 0, kSysop},
      {{".bbs/"}, ".bbs\\door.sys", ".bbs/door.sys", 0, kSysop},
      {{"node [1]; a=b/"}, "node [1]; a=b\\door.sys", "node [1]; a=b/door.sys", 0, kSysop},
      {{"c++"}, "c++", "", 64},
      // A ninth byte starts the extension, whatever case each is in.
      {{"UserNamet"}, "username.t", "UserNamet"},
      {{"usernamet", "USERNAMEt"}, "username.t", "", 53},
      {{"username.T", "usernamet"}, "username.t", "username.T"},
      {{"NoTeS", "nOtEs"}, "notes", "NoTeS"},
      {{"fresh.tx1", "Fresh.tX"}, "fresh.tx", "Fresh.tX"},
  };
  struct Pass {
    int others;
    bool readAhead;
    bool wholeSeconds;  // on a filesystem whose times are whole seconds
  };
  test::WholeSecondMount coarse(dir.file("coarse"));
  std::vector<Pass> passes = {{0, false, false}, {1000, false, false}, {1000, true, false}};
  if (coarse.mounted) passes.push_back({1000, true, true});
  int number = 0;
  for (Pass pass : passes)
  for (const LookupCase& c : cases) {
    int others = pass.others;
    std::string folder = (pass.wholeSeconds ? "coarse/case" : "case") + std::to_string(number++);
    SCOPED_TRACE(folder + " among " + std::to_string(others) + (pass.readAhead ? ", read ahead: " : ": ") +
                 c.name);
    std::filesystem::create_directory(dir.file(folder));
    for (int i = 0; i < others; ++i) writeFile(dir.file(folder + "/other-" + std::to_string(i)), "");
    if (others > 0) {
      struct stat info {};
      ASSERT_EQ(::stat(dir.file(folder).c_str(), &info), 0);
      ASSERT_GE(info.st_size, 16 * 1024) << "too small a folder to be looked up by spellings";
    }
    for (const std::string& entry : c.entries) {
      if (entry.ends_with("/")) {
        std::filesystem::create_directory(dir.file(folder + "/" + entry));
        writeFile(dir.file(folder + "/" + entry + "door.sys"), entry + "door.sys\r\n");
      } else {
        writeFile(dir.file(folder + "/" + entry), entry + "\r\n");
      }
    }
    if (pass.readAhead) readAhead(dir.file(folder));
    std::string name = folder;
    std::replace(name.begin(), name.end(), '/', '\\');
    name += "\\" + c.name;
    if (c.error != 0) {
      EXPECT_EQ(errorOf([&] { openChannel(host, 2, name, Mode::Input, c.rules); }), c.error);
      // An ambiguous name is no new file either.
      if (c.entries.empty() || c.rules == kSysop) continue;
      EXPECT_EQ(errorOf([&] { openChannel(host, 3, name, Mode::Append); }), c.error);
      EXPECT_EQ(test::folderEntries(dir.file(folder)).size(), c.entries.size() + others);
      continue;
    }
    openChannel(host, 2, name, Mode::Input, c.rules);
    EXPECT_EQ(readLine(host, 2), std::string_view(c.found));
    closeChannel(host, 2);
  }
}

// One read of a folder serves the looks of one open only, and a folder read
// ahead answers only while it is unchanged: a caller's file that another
// node makes right after this door found the name missing is found by the
// next open, in whatever case or longer name it was made.
TEST_F(ChannelFixture, AFileAnotherNodeMakesIsFoundByTheNextOpen) {
  struct Case {
    int users;
    bool readAhead;
    const char* made;
  };
  int number = 0;
  for (Case c : {Case{3, false, "JohnSmith12"}, Case{1000, true, "JohnSmith12"},
                 Case{1000, true, "johnsmith123"}}) {
    std::string folder = "shared" + std::to_string(number++);
    SCOPED_TRACE(folder + ": " + c.made);
    std::filesystem::create_directory(dir.file(folder));
    for (int i = 0; i < c.users; ++i) writeFile(dir.file(folder + "/user" + std::to_string(i)), "x\r\n");
    if (c.readAhead) readAhead(dir.file(folder));
    std::string name = folder + "\\JOHNSMITH12";
    EXPECT_EQ(errorOf([&] { openChannel(host, 2, name, Mode::Input); }), 53);
    writeFile(dir.file(folder + "/" + c.made), "made by another node\r\n");
    openChannel(host, 2, name, Mode::Input);
    EXPECT_EQ(readLine(host, 2), std::string_view("made by another node"));
    closeChannel(host, 2);
  }
}

// On a filesystem whose times are whole seconds, a file another node
// makes in the same second as the folder's last change leaves the folder's
// times as they were: the folder read ahead then must not have been read
// yet, or the caller's Add to "notes" would make a second file beside the
// sysop's "Notes". The test starts early in a second, so that all of it
// happens within that second.
TEST_F(ChannelFixture, AFolderOfWholeSecondTimesIsReadAheadOnlyOnceAChangeWouldShow) {
  test::WholeSecondMount coarse(dir.file("coarse"));
  if (!coarse.mounted) GTEST_SKIP() << coarse.why;
  std::string folder = dir.file("coarse/users");
  std::filesystem::create_directory(folder);
  for (int i = 0; i < 1000; ++i) writeFile(folder + "/user" + std::to_string(i), "x\r\n");
  ASSERT_TRUE(test::changedEarlyInASecond(folder, 150'000'000, 500'000'000));
  LinuxFiles files;
  files.readFolderAhead(std::filesystem::canonical(folder));
  while (files.folderReadDueIn() == 0) files.readFolderSlice();
  writeFile(folder + "/Notes", "the sysop's\r\n");
  openChannel(host, 3, "coarse\\users\\notes", Mode::Append);
  write(3, "the caller's\r\n");
  closeChannel(host, 3);
  EXPECT_EQ(readFile(folder + "/Notes"), "the sysop's\r\nthe caller's\r\n");
  EXPECT_FALSE(test::fileExists(folder + "/notes"));
}

/// A folder outside the working directory, removed with the test.
struct OutsideFolder {
  std::string path;
  OutsideFolder() {
    char name[] = "/tmp/vdOutXXXXXX";
    path = ::mkdtemp(name);
  }
  ~OutsideFolder() { std::filesystem::remove_all(path); }
};

struct LinkCase {
  const char* name;
  const char* target;  // "@" stands for the outside folder
  int error;           // 0: the link is followed
};

// A caller names only files of the working directory, and a link there does
// not widen that: it is followed only when every step of it stays inside.
TEST_F(ChannelFixture, LinksAreFollowedOnlyInsideTheWorkingDirectory) {
  OutsideFolder outside;
  writeFile(outside.path + "/secret", "secret\r\n");
  std::filesystem::create_directory(dir.file("sub"));
  writeFile(dir.file("sub/file"), "inside\r\n");
  writeFile(dir.file("plain"), "inside\r\n");
  ASSERT_EQ(::symlink(outside.path.c_str(), dir.file("linkdir").c_str()), 0);
  ASSERT_EQ(::symlink("sub", dir.file("innerdir").c_str()), 0);
  std::string dotdot = "../" + outside.path.substr(5) + "/secret";
  const LinkCase cases[] = {
      {"tofile", "plain", 0},
      {"tosub", "sub/file", 0},
      {"viainner", "innerdir/file", 0},
      {"absin", nullptr, 0},
      {"absout", "@/secret", 75},
      {"dotdot", dotdot.c_str(), 75},
      {"viadir", "linkdir/secret", 75},
      {"tofolder", "sub", 75},
      {"toself", "toself", 75},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = c.target == nullptr ? dir.file("plain") : c.target;
    if (target.starts_with("@")) target = outside.path + target.substr(1);
    ASSERT_EQ(::symlink(target.c_str(), dir.file(c.name).c_str()), 0);
    for (Mode mode : {Mode::Input, Mode::Append}) {
      if (c.error != 0) {
        EXPECT_EQ(errorOf([&] { openChannel(host, 2, c.name, mode); }), c.error);
        continue;
      }
      openChannel(host, 2, c.name, mode);
      if (mode == Mode::Input) {
        EXPECT_EQ(readLine(host, 2), std::string_view("inside"));
      }
      closeChannel(host, 2);
    }
  }
  EXPECT_EQ(readFile(outside.path + "/secret"), "secret\r\n");
}

TEST_F(ChannelFixture, OutputOnAnExistingFileClosedUnwrittenLeavesItEmpty) {
  writeFile(dir.file("old"), "old contents\r\n");
  openChannel(host, 3, "old", Mode::Output);
  closeChannel(host, 3);
  EXPECT_EQ(readFile(dir.file("old")), "");
}

// Reads go by the 512-byte buffer; a line goes to the host in one write with
// everything before it, however long, so it never reaches the file in pieces.
TEST_F(ChannelFixture, ReadsGoByTheBufferAndWritesByTheLine) {
  writeFile(dir.file("big"), std::string(1500, 'a') + "\r\n");
  sim.fileReads = 0;
  openChannel(host, 2, "big", Mode::Input);
  EXPECT_EQ(readLine(host, 2).size(), 1500u);
  EXPECT_TRUE(atEndOfFile(host, 2));
  EXPECT_EQ(sim.fileReads, 4);  // 512, 512, 478, and the empty read at the end
  sim.fileWrites = 0;
  openChannel(host, 3, "out", Mode::Output);
  write(3, std::string(1100, 'b'));
  EXPECT_EQ(sim.fileWrites, 0);
  closeChannel(host, 3);
  EXPECT_EQ(sim.fileWrites, 1);
  EXPECT_EQ(readFile(dir.file("out")), std::string(1100, 'b'));
  sim.fileWrites = 0;
  openChannel(host, 3, "out", Mode::Append);
  write(3, std::string(2000, 'c') + "\r\n");
  commitLine(host, 3);
  EXPECT_EQ(sim.fileWrites, 1);
  write(3, "d\r\n");
  commitLine(host, 3);
  EXPECT_EQ(sim.fileWrites, 2);
  closeChannel(host, 3);
  EXPECT_EQ(sim.fileWrites, 2);
  // The b's have no line end: the Append's first write brings it.
  EXPECT_EQ(readFile(dir.file("out")),
            std::string(1100, 'b') + "\r\n" + std::string(2000, 'c') + "\r\nd\r\n");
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
  test::OtherNodeHoldsTheFile otherNode(dir.file("shared"));
  // Opening takes no lock, so a reader's opening Append never conflicts;
  // the first write meets the other writer, tries for 2 seconds, and is
  // refused with nothing of it written.
  openChannel(host, 3, "shared", Mode::Append);
  closeChannel(host, 3);
  openChannel(host, 3, "shared", Mode::Append);
  write(3, "mine\r\n");
  std::uint64_t before = sim.nowNanos();
  EXPECT_EQ(errorOf([&] { commitLine(host, 3); }), 70);
  EXPECT_GE(sim.nowNanos() - before, 2'000'000'000u);
  EXPECT_LT(sim.nowNanos() - before, 2'200'000'000u);
  EXPECT_FALSE(host.channels().isOpen(3));
  EXPECT_EQ(readFile(dir.file("shared")), "x");
  // Reading takes no lock.
  openChannel(host, 2, "shared", Mode::Input);
  closeChannel(host, 2);
  otherNode.letGo();
  openChannel(host, 3, "shared", Mode::Append);
  write(3, "mine\r\n");
  commitLine(host, 3);
  closeChannel(host, 3);
  EXPECT_EQ(readFile(dir.file("shared")), "x\r\nmine\r\n");
}

// An Append finds its place again when it takes the lock: an entry another
// node added after this one opened the file is kept whole before it.
TEST_F(ChannelFixture, AnAppendLandsAfterWhatAnotherNodeAddedSinceItsOpen) {
  writeFile(dir.file("shared"), "first\r\n\x1a");
  openChannel(host, 3, "shared", Mode::Append);
  writeFile(dir.file("shared"), "first\r\nother node\r\n");
  write(3, "mine\r\n");
  commitLine(host, 3);
  closeChannel(host, 3);
  EXPECT_EQ(readFile(dir.file("shared")), "first\r\nother node\r\nmine\r\n");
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
