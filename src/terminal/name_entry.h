#pragma once
/// Keyed entry of a file name: every key is echoed as it arrives, CR ends the
/// entry, and every other byte is kept, control bytes included. The one-byte
/// text "%" stands for a name of which nothing has been typed yet, and
/// absorbs every "%" typed while it stands.

#include "host/text.h"

namespace veldrask {

class Host;

inline constexpr std::string_view kNoNameYet = "%";

Text enterName(Host& host);

}  // namespace veldrask
