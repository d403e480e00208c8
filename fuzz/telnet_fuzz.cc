// libFuzzer target: any bytes as what a telnet client sends, cut into
// pieces where the input says. The codec must consume every command, hand
// on no more data bytes than came, hand on the same bytes however the
// input was cut (outside subnegotiations, which libtelnet parses by the
// read once malformed), and never crash.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform/telnet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  veldrask::TelnetCodec codec;
  codec.start();
  // The first byte decides how the rest is cut into reads.
  std::size_t piece = 1 + data[0] % 64;
  std::string handed;
  for (std::size_t at = 1; at < size; at += piece) {
    std::size_t n = std::min(piece, size - at);
    codec.receive(std::span(data + at, n), handed);
    codec.send(std::span(data + at, n));
  }
  if (handed.size() > size) std::abort();
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (input.find("\xff\xfa") == std::string_view::npos) {
    veldrask::TelnetCodec whole;
    std::string handedWhole;
    whole.receive(std::span(data + 1, size - 1), handedWhole);
    if (handedWhole != handed) std::abort();
  }
  return 0;
}
