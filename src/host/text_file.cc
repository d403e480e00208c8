#include "host/text_file.h"

#include <algorithm>
#include <exception>
#include <span>

#include "common/ascii_case.h"
#include "common/control_bytes.h"
#include "host/door_error.h"
#include "host/file_name.h"
#include "host/host.h"
#include "host/serial_port.h"

namespace veldrask {
namespace {

constexpr std::uint8_t kNUL = 0x00;
constexpr std::uint64_t kAppendLookBack = 128;
/// How long a writer that meets another writer's lock tries again.
constexpr std::uint64_t kLockWaitMs = 2000;
/// readLine collects a line in pieces of this many bytes and joins them.
constexpr std::size_t kLinePiece = 255;

struct DeviceName {
  std::string_view name;
  int code;
  bool input, output, random, append;
};

// One device a line: its name, its code and the modes it opens in.
// clang-format off
constexpr DeviceName kDeviceNames[] = {
    {"KYBD", kKeyboard, true, false, false, false},
    {"SCRN", kScreen, false, true, true, false},
    {"CONS", kConsole, false, true, false, false},
    {"COM1", kCom1, true, true, true, true},
    {"COM2", kCom2, true, true, true, true},
    {"LPT1", kLpt1, false, true, true, false},
    {"LPT2", kLpt2, false, true, true, false},
    {"LPT3", kLpt3, false, true, true, false},
    {"PIPE", kPipe, false, false, false, false},
};
// clang-format on

const DeviceName* deviceNamed(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return nullptr;
  for (const DeviceName& device : kDeviceNames) {
    bool same = true;
    for (std::size_t i = 0; i < 4; ++i) same = same && upperAscii(name[i]) == device.name[i];
    if (same) return &device;
  }
  return nullptr;
}

bool deviceAccepts(const DeviceName& device, Mode mode) {
  switch (mode) {
    case Mode::Input: return device.input;
    case Mode::Output: return device.output;
    case Mode::Random: return device.random;
    case Mode::Append: return device.append;
  }
  return false;
}

bool isWriter(Mode mode) { return mode == Mode::Output || mode == Mode::Append; }

/// The host's refusal of an open, for modes Input and Output on an
/// existing file: 70 for a lock conflict, 75 for other refusals of access.
int refusalOfExisting(HostStatus status, int otherwise) {
  switch (status) {
    case HostStatus::PathNotFound: return err::kPathNotFound;
    case HostStatus::SharingConflict: return err::kPermissionDenied;
    case HostStatus::AccessDenied:
    case HostStatus::NotAFile: return err::kPathFileAccessError;
    default: return otherwise;
  }
}

/// A failure of a transfer on an open file.
int refusalOfTransfer(HostStatus status, bool characterDevice) {
  if (characterDevice) return err::kDeviceIoError;
  switch (status) {
    case HostStatus::SharingConflict: return err::kPermissionDenied;
    case HostStatus::DiskFull: return err::kDiskFull;
    case HostStatus::IoError: return err::kDiskMediaError;
    default: return err::kPathFileAccessError;
  }
}

int refusalOfCreate(HostStatus status, Mode mode) {
  switch (status) {
    case HostStatus::DirectoryFull:
    case HostStatus::NoReason: return err::kTooManyFiles;
    case HostStatus::AccessDenied:
    case HostStatus::NotAFile: return err::kPathFileAccessError;
    case HostStatus::FileNotFound: return err::kFileNotFound;
    case HostStatus::PathNotFound: return err::kPathNotFound;
    default: return mode == Mode::Output ? err::kTooManyFiles : err::kPathFileAccessError;
  }
}

FileAccess accessOf(Mode mode) {
  if (mode == Mode::Input) return FileAccess::ReadOnly;
  if (mode == Mode::Output) return FileAccess::WriteOnly;
  return FileAccess::ReadWrite;
}

/// Opens an existing file, or creates a missing one for a writer; returns
/// the host handle or raises.
int openHostFile(HostFiles& files, const std::string& fullName, Mode mode) {
  OpenOutcome opened = files.openFile(fullName, accessOf(mode));
  if (opened.status == HostStatus::Ok) return opened.handle;
  if (mode == Mode::Input) throw DoorError(refusalOfExisting(opened.status, err::kFileNotFound));
  if (opened.status == HostStatus::PathNotFound) throw DoorError(err::kPathNotFound);
  if (opened.status == HostStatus::FileNotFound) {
    HostStatus created = files.createFile(fullName);
    if (created != HostStatus::Ok) throw DoorError(refusalOfCreate(created, mode));
    OpenOutcome reopened = files.openFile(fullName, accessOf(mode));
    if (reopened.status == HostStatus::Ok) return reopened.handle;
    if (reopened.status == HostStatus::SharingConflict) throw DoorError(err::kPermissionDenied);
    throw DoorError(mode == Mode::Output ? err::kTooManyFiles : err::kPathFileAccessError);
  }
  if (mode == Mode::Output) throw DoorError(refusalOfExisting(opened.status, err::kTooManyFiles));
  // Append: a file that may be written but not read cannot be positioned.
  if (opened.status == HostStatus::AccessDenied) {
    OpenOutcome writeOnly = files.openFile(fullName, FileAccess::WriteOnly);
    if (writeOnly.status == HostStatus::Ok) {
      files.closeFile(writeOnly.handle, HostFiles::Sync::No);
      throw DoorError(err::kPathFileAccessError);
    }
    throw DoorError(refusalOfExisting(writeOnly.status, err::kPathFileAccessError));
  }
  throw DoorError(refusalOfExisting(opened.status, err::kPathFileAccessError));
}

/// The reading rule: the next byte of the file, or nothing at the end of the
/// data. A 0x1A on a disk file is the end of the data and stays unread.
std::optional<std::uint8_t> readByte(Host& host, ChannelRecord& record) {
  if (!record.dataAvailable) return std::nullopt;
  if (record.bufferIndex >= record.bytesInBuffer) {
    TransferOutcome got = host.platform().files().readFile(
        record.handle, std::span(record.buffer.data(), record.bufferSize));
    if (got.status != HostStatus::Ok) {
      throw DoorError(refusalOfTransfer(got.status, record.characterDevice));
    }
    record.bytesInBuffer = got.count;
    record.bufferIndex = 0;
    if (got.count == 0) {
      record.dataAvailable = false;
      return std::nullopt;
    }
  }
  std::uint8_t byte = record.buffer[record.bufferIndex++];
  if (byte == kEndOfData && !record.characterDevice) {
    --record.bufferIndex;
    record.dataAvailable = false;
    return std::nullopt;
  }
  return byte;
}

void putBack(ChannelRecord& record) { --record.bufferIndex; }

/// Places an Append after the file's data: at its end, or over the first
/// 0x1A of its last 128 bytes. The look-back has a buffer of its own, so
/// that bytes waiting to be written are not disturbed. It reads one byte
/// more, the last one before the new entry: data that ends inside a line
/// (a power cut or another writer cut it short) gets its line end first,
/// so that the new header starts a line of its own.
void positionForAppend(Host& host, ChannelRecord& record) {
  HostFiles& files = host.platform().files();
  std::optional<std::uint64_t> length = files.fileLength(record.handle);
  if (!length) throw DoorError(err::kPathFileAccessError);
  std::uint64_t position = *length;
  std::uint8_t before = kLF;
  bool bareLf = false;
  if (*length > 0) {
    std::uint64_t start = *length > kAppendLookBack ? *length - kAppendLookBack : 0;
    std::uint64_t from = start > 0 ? start - 1 : 0;
    HostStatus sought = files.seekFile(record.handle, from);
    if (sought != HostStatus::Ok) throw DoorError(refusalOfTransfer(sought, false));
    std::array<std::uint8_t, kAppendLookBack + 1> tail{};
    TransferOutcome got = files.readFile(record.handle, tail);
    if (got.status != HostStatus::Ok) throw DoorError(refusalOfTransfer(got.status, false));
    auto end = tail.begin() + static_cast<std::ptrdiff_t>(got.count);
    auto stop =
        std::find(tail.begin() + static_cast<std::ptrdiff_t>(start - from), end, kEndOfData);
    auto kept = stop - tail.begin();
    position = from + static_cast<std::uint64_t>(kept);
    if (kept > 0) before = *(stop - 1);
    // An LF that another tool wrote alone ends no line of the door's: its
    // readers would show the next header as the rest of that line.
    bareLf = before == kLF && (kept >= 2 ? *(stop - 2) != kCR : from == 0 && kept == 1);
  }
  record.tornTail = before != kLF || bareLf;
  record.endsInCr = before == kCR;
  record.cutTail = position < *length;
  HostStatus sought = files.seekFile(record.handle, position);
  if (sought != HostStatus::Ok) throw DoorError(refusalOfTransfer(sought, false));
  record.writeOffset = position;
  record.wholeLinesEnd = position;
  record.bytesInBuffer = 0;
  record.dataAvailable = true;
}

void openDiskFile(Host& host, int number, std::string fullName, Mode mode) {
  ChannelTable& table = host.channels();
  HostFiles& files = host.platform().files();
  // Every node's callers store on the same disk: a writer does not begin
  // where what is left is the reserve, so that the lines of entries under
  // way, and the other nodes' next ones, still find room.
  if (std::uint64_t reserve = host.platform().lines().storeReserveBytes();
      isWriter(mode) && reserve) {
    std::optional<std::uint64_t> free = files.freeBytes();
    if (free && *free < reserve) throw DoorError(err::kDiskFull);
  }
  FolderReadsHeld oneRead(files);
  // The same file may be spelled many ways (a folder's case as on disk, a
  // Linux path in sysfil.loc), so what the host says the file is decides.
  if (isWriter(mode) && (table.holdsFile(fullName) || table.holdsFile(files.identify(fullName)))) {
    throw DoorError(err::kFileAlreadyOpen);
  }
  auto record = std::make_unique<ChannelRecord>();
  record->room = StoreRoom(host.store(), kRecordFieldBytes + kFileBufferSize + fullName.size(),
                           err::kOutOfMemory);
  record->handle = openHostFile(files, fullName, mode);
  record->identity = files.identifyHandle(record->handle);
  record->mode = mode;
  record->fullName = std::move(fullName);
  try {
    if (files.isCharacterDevice(record->handle)) {
      record->characterDevice = true;
      record->bufferSize = 1;
      if (mode == Mode::Append) record->mode = Mode::Output;
    } else if (mode == Mode::Output) {
      record->truncatePending = true;
    } else if (mode == Mode::Append) {
      positionForAppend(host, *record);
    }
  } catch (const DoorError&) {
    files.closeFile(record->handle, HostFiles::Sync::No);
    throw;
  }
  table.insert(number, std::move(record));
}

enum class LineEnd { No, Yes };

/// What the caller typed ahead of an entry that ended without its end
/// line is dropped, the rest of a paste still coming too: at the menu it
/// would run as choices, each drawing the menu afresh.
void dropTypedAhead(Host& host) {
  for (int port : {1, 2}) host.port(port).discardUntilQuiet(host);
}

/// Takes the writer's lock before the first byte reaches the file. Another
/// writer's lock is tried again once a tick for up to 2 seconds, the local
/// keyboard and signals watched as in any wait; then the writer is refused
/// with 70 and its channel closed with nothing of it written, so that two
/// callers never write into each other's entry, and the keys its caller
/// typed ahead are dropped. An Append finds its place
/// again under the lock, after what another node added meanwhile. Once the
/// door is ending it does not wait: false says another writer holds it.
bool takeWriteLock(Host& host, int number, ChannelRecord& record) {
  HostFiles& files = host.platform().files();
  std::uint64_t start = host.currentTick();
  for (;;) {
    HostStatus status = files.lockFile(record.handle);
    if (status == HostStatus::Ok) break;
    if (status == HostStatus::SharingConflict && host.ending()) return false;
    bool waitedEnough = (host.currentTick() - start) * kSerialTickMs >= kLockWaitMs;
    if (status != HostStatus::SharingConflict || waitedEnough) {
      std::unique_ptr<ChannelRecord> gone = host.channels().remove(number);
      files.closeFile(gone->handle, HostFiles::Sync::No);
      // What the refused caller typed meanwhile was the entry's: at the
      // menu the rest of a line would run as choices (a "B" in it starts
      // an Add, and the keys after it name a file).
      if (status == HostStatus::SharingConflict) dropTypedAhead(host);
      throw DoorError(status == HostStatus::SharingConflict ? err::kPermissionDenied
                                                            : refusalOfTransfer(status, false));
    }
    host.watch().checkLocalKeyboard();
    host.blockUntilEvent(host.currentTick() + 1);
  }
  // Locked only once the place is known: a failed look for it leaves the
  // channel to look again before its next write, never to write wherever
  // the failed look left the file's position (over the earlier entries).
  if (record.mode == Mode::Append) positionForAppend(host, record);
  record.locked = true;
  return true;
}

/// Whether any open channel has lines not yet on the disk.
bool anyUnsynced(ChannelTable& table) {
  bool unsynced = false;
  table.forEachRecord([&](const ChannelRecord& record) { unsynced = unsynced || record.unsynced; });
  return unsynced;
}

/// A writer's channel was closed, its lines flushed with it or not: the
/// waits need not hold for them any more, and a failed flush takes back
/// what told the caller of them.
void noteClosedLines(Host& host, const ChannelRecord& gone, HostStatus closed) {
  if (!gone.unsynced) return;
  host.channels().linesUnsynced() = anyUnsynced(host.channels());
  if (closed != HostStatus::Ok) {
    host.settleUnflushedScreens(FlushOutcome::Failed);
  } else if (!host.channels().linesUnsynced()) {
    host.settleUnflushedScreens(FlushOutcome::Done);
  }
}

/// Hands the waiting bytes to the host in one write. A short write (a full
/// disk, a quota) cuts the file back to the end of its last whole line and
/// closes the channel before 61 is raised: a torn line would glue the next
/// entry's header to it, and nothing more is lost into a full disk. Any
/// other failed write is cut back the same way, its channel left open.
void flushBuffer(Host& host, int number, ChannelRecord& record, LineEnd lineEnd) {
  HostFiles& files = host.platform().files();
  bool writing = record.truncatePending || record.bufferIndex > 0;
  if (writing && !record.locked && !record.characterDevice &&
      !takeWriteLock(host, number, record)) {
    // The door is ending and another writer has the file: what waits here
    // never reached it, and no caller was shown it as stored.
    record.truncatePending = false;
    record.bufferIndex = 0;
    record.overflow.clear();
    return;
  }
  if (record.truncatePending || record.cutTail) {
    std::uint64_t at = record.truncatePending ? 0 : record.writeOffset;
    record.truncatePending = false;
    record.cutTail = false;
    HostStatus cut = files.truncateFile(record.handle, at);
    if (cut != HostStatus::Ok) throw DoorError(refusalOfTransfer(cut, record.characterDevice));
    record.written = true;
  }
  if (record.bufferIndex == 0) return;
  std::span<const std::uint8_t> bytes(record.buffer.data(), record.bufferIndex);
  std::string whole;
  if (!record.overflow.empty() || record.tornTail) {
    // The torn line's end goes in the same write as the header after it.
    if (record.tornTail) whole = record.endsInCr ? "\n" : "\r\n";
    whole.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    whole.append(record.overflow);
    bytes = std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size());
    record.overflow.clear();
  }
  std::size_t waiting = bytes.size();
  record.bufferIndex = 0;
  // A line past what the sysop lets one call store does not fit, as on a
  // full disk: nothing of it is written.
  std::optional<std::uint64_t> most = host.platform().lines().storeLimitBytes();
  bool allowed =
      record.characterDevice || !most || host.channels().bytesStored() + waiting <= *most;
  TransferOutcome wrote =
      allowed ? files.writeFile(record.handle, bytes) : TransferOutcome{HostStatus::DiskFull, 0};
  if (!record.characterDevice) host.channels().bytesStored() += wrote.count;
  record.written = true;
  if (!record.characterDevice && wrote.count > 0) {
    record.unsynced = true;
    if (!host.channels().linesUnsynced()) host.markUnflushedScreens();
    host.channels().linesUnsynced() = true;
  }
  if (wrote.status == HostStatus::Ok && wrote.count == waiting) {
    record.writeOffset += waiting;
    record.tornTail = false;
    if (lineEnd == LineEnd::Yes) record.wholeLinesEnd = record.writeOffset;
    return;
  }
  int error = refusalOfTransfer(wrote.status, record.characterDevice);
  bool full = wrote.status == HostStatus::Ok || error == err::kDiskFull;
  if (!full && !record.characterDevice) {
    // A failing disk may have taken part of the line before it refused the
    // rest: that part is cut off, and the channel stays where its last
    // whole line ends, as an error leaves it.
    files.truncateFile(record.handle, record.wholeLinesEnd);
    files.seekFile(record.handle, record.wholeLinesEnd);
    record.writeOffset = record.wholeLinesEnd;
    throw DoorError(error);
  }
  if (wrote.count < waiting && full) {
    std::unique_ptr<ChannelRecord> gone = host.channels().remove(number);
    if (!gone->characterDevice) files.truncateFile(gone->handle, gone->wholeLinesEnd);
    HostStatus closed = files.closeFile(gone->handle, HostFiles::Sync::Yes);
    noteClosedLines(host, *gone, closed);
    // The rest of what the caller pasted was the entry's too, and there
    // is no room for it: at the menu it would run as choices.
    if (!gone->characterDevice) dropTypedAhead(host);
    throw DoorError(gone->characterDevice ? err::kDeviceIoError : err::kDiskFull);
  }
  throw DoorError(error);
}

}  // namespace

void checkChannelNumber(int number) {
  if (number < 1 || number > ChannelTable::kMaxChannel) throw DoorError(err::kBadFileNameOrNumber);
}

ChannelRecord* ChannelTable::find(int number) {
  checkChannelNumber(number);
  return records_[static_cast<std::size_t>(number)].get();
}

ChannelRecord& ChannelTable::get(int number) {
  ChannelRecord* record = find(number);
  if (record == nullptr) throw DoorError(err::kBadFileNameOrNumber);
  return *record;
}

bool ChannelTable::isOpen(int number) { return find(number) != nullptr; }

void ChannelTable::insert(int number, std::unique_ptr<ChannelRecord> record) {
  records_[static_cast<std::size_t>(number)] = std::move(record);
}

std::unique_ptr<ChannelRecord> ChannelTable::remove(int number) {
  return std::move(records_[static_cast<std::size_t>(number)]);
}

bool ChannelTable::holdsFile(std::string_view fullName) const {
  for (const auto& record : records_) {
    if (record && record->device == kDiskFile && record->fullName == fullName) return true;
  }
  return false;
}

bool ChannelTable::holdsFile(const std::optional<FileIdentity>& identity) const {
  if (!identity) return false;
  for (const auto& record : records_) {
    if (record && record->device == kDiskFile && record->identity == identity) return true;
  }
  return false;
}

void openChannel(Host& host, int number, std::string_view name, Mode mode, NameRules rules) {
  if (name.empty()) throw DoorError(err::kBadFileNameOrNumber);
  const DeviceName* device = deviceNamed(name);
  std::string fullName;
  if (device == nullptr) {
    fullName = normaliseName(
        name, [&host](char drive) { return host.platform().files().currentDirectory(drive); },
        rules);
  }
  checkChannelNumber(number);
  if (host.channels().isOpen(number)) throw DoorError(err::kFileAlreadyOpen);
  if (device == nullptr) {
    openDiskFile(host, number, std::move(fullName), mode);
    return;
  }
  if (!deviceAccepts(*device, mode)) throw DoorError(err::kBadFileMode);
  if (device->code != kCom1 && device->code != kCom2) throw DoorError(err::kDeviceUnavailable);
  int portNumber = device->code == kCom1 ? 1 : 2;
  SerialPort& port = host.port(portNumber);
  auto record = std::make_unique<ChannelRecord>();
  record->room = StoreRoom(host.store(), kRecordFieldBytes + kRandomRecordBytes, err::kOutOfMemory);
  port.openPort(host, name.substr(5), mode);
  record->mode = mode;
  record->device = device->code;
  record->port = &port;
  host.channels().insert(number, std::move(record));
}

void closeChannel(Host& host, int number) {
  ChannelRecord* found = host.channels().find(number);
  if (found == nullptr) return;
  ChannelRecord& record = *found;
  if (record.port != nullptr) {
    std::unique_ptr<ChannelRecord> gone = host.channels().remove(number);
    gone->port->closePort(host);
    return;
  }
  HostFiles& files = host.platform().files();
  if (isWriter(record.mode)) {
    std::exception_ptr failure;
    try {
      flushBuffer(host, number, record, LineEnd::No);
    } catch (const DoorError&) {
      failure = std::current_exception();
    }
    // A failed flush of a short write has closed the channel already.
    if (!host.channels().isOpen(number)) std::rethrow_exception(failure);
    std::unique_ptr<ChannelRecord> gone = host.channels().remove(number);
    HostStatus closed = files.closeFile(gone->handle, gone->written && !gone->characterDevice
                                                          ? HostFiles::Sync::Yes
                                                          : HostFiles::Sync::No);
    noteClosedLines(host, *gone, closed);
    if (failure) std::rethrow_exception(failure);
    if (closed != HostStatus::Ok) throw DoorError(refusalOfTransfer(closed, gone->characterDevice));
    return;
  }
  std::unique_ptr<ChannelRecord> gone = host.channels().remove(number);
  files.closeFile(gone->handle, HostFiles::Sync::No);
}

void syncWrittenLines(Host& host, SyncFailure onFailure) {
  ChannelTable& table = host.channels();
  if (!table.linesUnsynced()) return;
  table.linesUnsynced() = false;
  HostFiles& files = host.platform().files();
  HostStatus failed = HostStatus::Ok;
  table.forEachRecord([&](ChannelRecord& record) {
    if (!record.unsynced) return;
    record.unsynced = false;
    HostStatus synced = files.syncFile(record.handle);
    if (failed == HostStatus::Ok) failed = synced;
  });
  host.settleUnflushedScreens(failed == HostStatus::Ok ? FlushOutcome::Done : FlushOutcome::Failed);
  if (failed != HostStatus::Ok && onFailure == SyncFailure::Raise && !host.ending()) {
    throw DoorError(refusalOfTransfer(failed, false));
  }
}

void releaseWriteLocks(Host& host) {
  // What the entry wrote goes to the disk before another node may add
  // after it, and so that nothing waits for a flush while the caller is
  // elsewhere: the screens the door sends would be held for it.
  syncWrittenLines(host, SyncFailure::Forget);
  HostFiles& files = host.platform().files();
  host.channels().forEachRecord([&](ChannelRecord& record) {
    if (!record.locked) return;
    files.unlockFile(record.handle);
    record.locked = false;
  });
}

void closeAllChannels(Host& host) {
  std::exception_ptr first;
  for (int number = 1; number <= ChannelTable::kMaxChannel; ++number) {
    try {
      closeChannel(host, number);
    } catch (const DoorError&) {
      if (!first) first = std::current_exception();
    }
  }
  host.closePrinter();
  if (first) std::rethrow_exception(first);
}

Text readLine(Host& host, int number) {
  ChannelRecord& record = host.channels().get(number);
  if (isWriter(record.mode)) throw DoorError(err::kInputPastEndOfFile);
  bool diskFile = record.port == nullptr;
  auto next = [&]() -> std::optional<std::uint8_t> {
    if (diskFile) return readByte(host, record);
    return record.port->receiveByte(host);
  };
  std::optional<std::uint8_t> byte = next();
  if (!byte) throw DoorError(err::kInputPastEndOfFile);

  Text line;
  std::string piece;
  auto add = [&](std::uint8_t b) {
    piece.push_back(static_cast<char>(b));
    if (piece.size() < kLinePiece) return;
    Text pieceText(host.store(), piece);
    line = join(host.store(), line.bytes(), pieceText.bytes());
    piece.clear();
  };
  while (byte) {
    std::uint8_t b = *byte;
    if (b == kCR) {
      if (diskFile) {
        std::optional<std::uint8_t> after = readByte(host, record);
        if (after && *after != kLF) putBack(record);
      }
      break;
    }
    if (b == kNUL) {
      byte = next();
      continue;
    }
    add(b);
    byte = next();
    if (b != kLF) continue;
    while (byte && *byte == kLF) {
      add(kLF);
      byte = next();
    }
    if (byte && *byte == kCR) {
      add(kCR);
      byte = next();
    }
  }
  if (!piece.empty()) {
    Text pieceText(host.store(), piece);
    line = join(host.store(), line.bytes(), pieceText.bytes());
  }
  return line;
}

bool atEndOfFile(Host& host, int number) {
  ChannelRecord& record = host.channels().get(number);
  if (isWriter(record.mode)) throw DoorError(err::kBadFileMode);
  // A serial line never runs out: more may come from the caller.
  if (record.port != nullptr) return false;
  if (!record.dataAvailable) return true;
  if (!readByte(host, record)) return true;
  putBack(record);
  return false;
}

void writeFileByte(Host& host, int number, std::uint8_t byte) {
  char c = static_cast<char>(byte);
  writeFileText(host, number, std::string_view(&c, 1));
}

void writeFileText(Host& host, int number, std::string_view text) {
  ChannelRecord& record = host.channels().get(number);
  record.column = columnAfterText(record.column, text);
  if (record.characterDevice) {
    for (char c : text) {
      // A character device would take 0x1A as the end of what it is sent.
      if (c == kEndOfData) continue;
      if (record.bufferIndex >= record.bufferSize) flushBuffer(host, number, record, LineEnd::No);
      record.buffer[record.bufferIndex++] = static_cast<std::uint8_t>(c);
    }
    return;
  }
  // A line reaches the file in one write with everything before it: bytes
  // past the full buffer wait beside it for their line end, so that a door
  // killed between two writes never leaves half a line.
  std::size_t room = record.bufferSize - std::min(record.bufferSize, record.bufferIndex);
  std::size_t fits = std::min(text.size(), room);
  std::copy_n(text.begin(), fits,
              record.buffer.begin() + static_cast<std::ptrdiff_t>(record.bufferIndex));
  record.bufferIndex += fits;
  record.overflow.append(text.substr(fits));
}

void commitLine(Host& host, int number) {
  ChannelRecord& record = host.channels().get(number);
  flushBuffer(host, number, record, LineEnd::Yes);
}

}  // namespace veldrask
