#pragma once
/// The telnet side of a caller's line: what a telnet client sends is turned
/// into the caller's bytes, and the door's bytes into what the client is to
/// receive. The protocol itself is libtelnet's; this module only decides
/// what the door offers and how line ends look on the data stream.
///
/// On start the line offers WILL ECHO (the door echoes every key itself),
/// WILL SUPPRESS-GO-AHEAD and binary transmission both ways. Every command
/// and subnegotiation from the client is consumed. The caller's CR LF and CR
/// NUL arrive as one CR, IAC IAC as 0xFF. Every 0xFF the door sends is
/// doubled; until the client has agreed to binary transmission, a CR the
/// door sends without an LF after it goes out as CR NUL.
///
/// The door never offers compression, so a client's start of it
/// (IAC SB COMPRESS2 ... IAC SE) is consumed like any other subnegotiation
/// and what follows is taken as plain data: nothing the client sends is
/// ever inflated.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/enter_mapping.h"

struct telnet_t;
union telnet_event_t;

namespace veldrask {

class TelnetCodec {
 public:
  TelnetCodec();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  /// Queues the line's opening offers.
  void start();
  /// Takes bytes from the client; the caller's bytes are appended to `data`.
  void receive(std::span<const std::uint8_t> bytes, std::string& data);
  /// Takes the door's bytes for the caller.
  void send(std::span<const std::uint8_t> bytes);
  /// What is to go to the client, offers and answers included.
  std::string& output() { return output_; }
  bool binaryToCaller() const { return binaryOut_; }

 private:
  static void onEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void handle(const telnet_event_t& event);
  void takeData(const char* bytes, std::size_t size);
  /// Hands `data` on to the caller, its IACs doubled.
  void sendData(std::string_view data);
  /// Follows the client's stream as libtelnet parses it and disarms every
  /// subnegotiation that would switch on decompression.
  void disarmCompression(std::string& bytes);
  void followCommand(unsigned char byte);

  /// Where the client's stream stands in the protocol, as libtelnet sees it.
  enum class Stream { Data, Command, Option, SubOption, SubData, SubCommand };
  Stream stream_ = Stream::Data;

  telnet_t* telnet_ = nullptr;
  std::string output_;
  // The bytes on their way through libtelnet, kept between calls so that
  // each call reuses their room.
  std::string incoming_;
  std::string framed_;
  std::string* data_ = nullptr;
  bool binaryOut_ = false;
  EnterMapping enter_{EnterMapping::Enter::CrEnds};
};

}  // namespace veldrask
