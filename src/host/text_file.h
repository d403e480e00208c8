#pragma once
/// The channel layer. Channels 1 to 255 name open files and devices; the
/// ChannelTable holds one record per open channel. A name that begins with a
/// device name ("COM1:") opens that device; any other name is normalised
/// into a FullName and opened as a text file: Input reads, Output replaces,
/// Append writes after the data (over a 0x1A in the last 128 bytes, and
/// in place of whatever follows it). Reading
/// goes through one 512-byte buffer per file, one host transfer per 512
/// bytes. Writing hands every line end to the host in one transfer with all
/// the bytes before it, however long the line: a line never reaches the file
/// in pieces. A writer takes the file's lock at its first write, not at its
/// open, waiting up to 2 seconds for another writer to let go, so that a
/// reader's open never meets a writer; an Append finds its place again once
/// it holds the lock. A write that does not fit leaves the file at its last
/// whole line; so does one past what the sysop lets a call store, and no
/// writer opens where the disk has less than a reserve free, each as a full
/// disk is. Every failure raises the DoorError of the failure table.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform.h"
#include "host/file_name.h"
#include "host/text.h"

namespace veldrask {

class Host;
class SerialPort;

enum class Mode : std::uint8_t { Input = 1, Output = 2, Random = 4, Append = 8 };

inline constexpr std::size_t kFileBufferSize = 512;
/// The fields of a channel record besides its buffer and FullName.
inline constexpr std::size_t kRecordFieldBytes = 32;
/// A `Random` channel's record area, which the door never uses.
inline constexpr std::size_t kRandomRecordBytes = 128;

/// Device codes of the DeviceNameTable; 0 is a disk file.
enum DeviceCode : int {
  kDiskFile = 0,
  kKeyboard = -1,
  kScreen = -2,
  kConsole = -3,
  kCom1 = -4,
  kCom2 = -5,
  kLpt1 = -6,
  kLpt2 = -7,
  kLpt3 = -8,
  kPipe = -9,
};

struct ChannelRecord {
  Mode mode = Mode::Input;
  int device = kDiskFile;
  std::uint8_t column = 0;
  std::string fullName;
  StoreRoom room;
  /// What the host says the open file is.
  std::optional<FileIdentity> identity;

  // A text file.
  int handle = -1;
  bool dataAvailable = true;
  bool truncatePending = false;
  bool characterDevice = false;
  bool written = false;
  /// The writer's lock is held: taken at the first write.
  bool locked = false;
  /// Lines have reached the file that are not yet on the disk.
  bool unsynced = false;
  /// An Append found the data ending inside a line: the first write starts
  /// with the line end it lacks.
  bool tornTail = false;
  /// The torn line ends in a CR, its line end half written: an LF ends it.
  bool endsInCr = false;
  /// An Append found the data ending at a 0x1A with older bytes after it,
  /// which were never the file's text: they are cut off before the first
  /// write, so that the new entry ends the file.
  bool cutTail = false;
  std::size_t bufferSize = kFileBufferSize;
  std::size_t bytesInBuffer = 0;
  std::size_t bufferIndex = 0;
  std::array<std::uint8_t, kFileBufferSize> buffer{};
  /// Bytes of a line longer than the buffer, waiting beside it for their
  /// line end.
  std::string overflow;
  /// Writing: where in the file the buffer's bytes go, and where the last
  /// whole line that reached the host ends.
  std::uint64_t writeOffset = 0;
  std::uint64_t wholeLinesEnd = 0;

  // A serial port.
  SerialPort* port = nullptr;
};

class ChannelTable {
 public:
  static constexpr int kMaxChannel = 255;

  /// The open record of `number`, or nullptr; 52 for a number outside 1 to 255.
  ChannelRecord* find(int number);
  /// The open record of `number`; 52 when it is not open.
  ChannelRecord& get(int number);
  bool isOpen(int number);
  void insert(int number, std::unique_ptr<ChannelRecord> record);
  std::unique_ptr<ChannelRecord> remove(int number);
  /// Whether a disk file with this FullName is open on any channel.
  bool holdsFile(std::string_view fullName) const;
  /// Whether the file the host identifies so is open on any channel.
  bool holdsFile(const std::optional<FileIdentity>& identity) const;
  /// Calls `each` with every open record.
  template <typename Each>
  void forEachRecord(Each each) {
    for (auto& record : records_) {
      if (record) each(*record);
    }
  }
  /// Whether any channel has written lines not yet on the disk: looked at
  /// before every wait, so it costs no walk of the table.
  bool& linesUnsynced() { return linesUnsynced_; }
  /// The bytes the door has added to its files in this call.
  std::uint64_t& bytesStored() { return bytesStored_; }

 private:
  std::array<std::unique_ptr<ChannelRecord>, kMaxChannel + 1> records_;
  bool linesUnsynced_ = false;
  std::uint64_t bytesStored_ = 0;
};

/// Raises 52 unless `number` is from 1 to 255.
void checkChannelNumber(int number);

/// Opens channel `number` on `name` (a file, or a device such as COM1:).
/// A path the sysop wrote is opened with NameRules::AsWritten.
void openChannel(Host& host, int number, std::string_view name, Mode mode,
                 NameRules rules = NameRules::Caller);
void closeChannel(Host& host, int number);
/// Closes every open channel; a failure does not stop the others from
/// closing, and the first one is raised after all are closed.
void closeAllChannels(Host& host);
Text readLine(Host& host, int number);
bool atEndOfFile(Host& host, int number);
/// The byte writer of a text file open for Output or Append.
void writeFileByte(Host& host, int number, std::uint8_t byte);
/// writeFileByte for each byte of `text`, the channel looked up once: the
/// one writer of both.
void writeFileText(Host& host, int number, std::string_view text);
/// A line end was written: the buffer goes to the host now, in one write, so
/// that a line the caller saw accepted survives a killed door.
void commitLine(Host& host, int number);
/// Puts every line written since the last time on the disk. Called before
/// the door's wait sends the caller anything, so that nothing that tells a
/// caller a line was taken leaves before the line would survive a power
/// cut; lines that came in one read are flushed together. A failure takes
/// back, unsent, what the door sent after those lines were written, and
/// raises its DoorError, except once the door is ending or when `onFailure`
/// says that an error is being dealt with already.
enum class SyncFailure { Raise, Forget };
void syncWrittenLines(Host& host, SyncFailure onFailure = SyncFailure::Raise);
/// An error was trapped: the lines written go to the disk, and every file
/// being written lets go of its lock, so that other nodes may add to it at
/// once. The channels stay open as the
/// error left them; a later write takes the lock again and finds its place
/// anew.
void releaseWriteLocks(Host& host);

}  // namespace veldrask
