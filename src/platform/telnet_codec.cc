#include "platform/telnet_codec.h"

#include <cstddef>

#include "common/control_bytes.h"
// libtelnet.h uses size_t without including what declares it.
#include <libtelnet.h>

#include <string_view>
#include <utility>

namespace veldrask {
namespace {

constexpr char kNUL = 0x00;
/// libtelnet starts inflating the client's stream at any COMPRESS2
/// subnegotiation, asked for or not. Such a subnegotiation is handed on as
/// one of this option, which libtelnet reports and the codec ignores.
constexpr unsigned char kInertOption = 85;

// What the door agrees to when the client asks: it echoes, it needs no
// go-ahead, and binary transmission is welcome both ways. Everything else is
// refused by libtelnet.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetCodec::TelnetCodec() : telnet_(telnet_init(kOptions, &TelnetCodec::onEvent, 0, this)) {}

TelnetCodec::~TelnetCodec() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetCodec::start() {
  if (telnet_ == nullptr) return;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetCodec::receive(std::span<const std::uint8_t> bytes, std::string& data) {
  if (telnet_ == nullptr) {
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return;
  }
  incoming_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  disarmCompression(incoming_);
  data_ = &data;
  telnet_recv(telnet_, incoming_.data(), incoming_.size());
  data_ = nullptr;
}

void TelnetCodec::followCommand(unsigned char byte) {
  switch (byte) {
    case TELNET_SB: stream_ = Stream::SubOption; return;
    case TELNET_WILL:
    case TELNET_WONT:
    case TELNET_DO:
    case TELNET_DONT: stream_ = Stream::Option; return;
    default: stream_ = Stream::Data; return;
  }
}

void TelnetCodec::disarmCompression(std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (stream_ == Stream::Data) {
      // Plain data up to the next command is passed over at once.
      i = bytes.find(static_cast<char>(TELNET_IAC), i);
      if (i == std::string::npos) return;
      stream_ = Stream::Command;
      continue;
    }
    char& c = bytes[i];
    auto byte = static_cast<unsigned char>(c);
    switch (stream_) {
      case Stream::Data: break;
      case Stream::Command: followCommand(byte); break;
      case Stream::Option: stream_ = Stream::Data; break;
      case Stream::SubOption:
        if (byte == TELNET_TELOPT_COMPRESS2) c = static_cast<char>(kInertOption);
        stream_ = Stream::SubData;
        break;
      case Stream::SubData:
        if (byte == TELNET_IAC) stream_ = Stream::SubCommand;
        break;
      case Stream::SubCommand:
        // IAC SE ends the subnegotiation and IAC IAC is a data byte in it;
        // any other command cuts it short and is taken as a command, as
        // libtelnet does.
        if (byte == TELNET_SE) {
          stream_ = Stream::Data;
        } else if (byte == TELNET_IAC) {
          stream_ = Stream::SubData;
        } else {
          followCommand(byte);
        }
        break;
    }
  }
}

void TelnetCodec::send(std::span<const std::uint8_t> bytes) {
  if (telnet_ == nullptr) {
    output_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (binaryOut_) {
    sendData(text);
    return;
  }
  framed_.clear();
  // On the network virtual terminal a bare CR is CR NUL; CR LF stays as it
  // is, which shows the same on the caller's screen.
  for (std::size_t from = 0; from < text.size();) {
    std::size_t cr = text.find(kCR, from);
    if (cr == std::string_view::npos) {
      framed_.append(text.substr(from));
      break;
    }
    framed_.append(text.substr(from, cr + 1 - from));
    if (cr + 1 == text.size() || text[cr + 1] != kLF) framed_.push_back(kNUL);
    from = cr + 1;
  }
  sendData(framed_);
}

void TelnetCodec::sendData(std::string_view data) {
  // Only IAC needs escaping, and compression is never on: data without an
  // IAC goes out as it is, without libtelnet's byte by byte look.
  if (data.find(static_cast<char>(TELNET_IAC)) == std::string_view::npos) {
    output_.append(data);
    return;
  }
  telnet_send(telnet_, data.data(), data.size());
}

void TelnetCodec::onEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetCodec*>(self)->handle(*event);
}

void TelnetCodec::handle(const telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_DATA: takeData(event.data.buffer, event.data.size); return;
    case TELNET_EV_SEND: output_.append(event.data.buffer, event.data.size); return;
    case TELNET_EV_DO:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = true;
      return;
    case TELNET_EV_DONT:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = false;
      return;
    default:
      // Commands, subnegotiations, warnings and errors: consumed. libtelnet
      // goes back to plain data after a malformed or oversized one.
      return;
  }
}

void TelnetCodec::takeData(const char* bytes, std::size_t size) {
  if (data_ == nullptr || size == 0) return;
  // Enter arrives as CR LF or CR NUL; the door is handed one CR.
  enter_.fromCaller(std::string_view(bytes, size), *data_);
}

}  // namespace veldrask
