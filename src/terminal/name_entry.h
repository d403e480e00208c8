#pragma once
/// Keyed entry of a file name: every key is echoed as it arrives, CR ends the
/// entry, and every other byte is kept, control bytes included. The one-byte
/// text "%" stands for a name of which nothing has been typed yet, and
/// absorbs every "%" typed while it stands.

#include "host/text.h"

namespace veldrask {

class Host;

inline constexpr std::string_view kNoNameYet = "%";

/// Collects a name into `fileName`, the one both actions share: it is reset
/// first, so the name typed before gives its room in the text store back
/// before the first key of this one is kept.
void enterName(Host& host, Text& fileName);

}  // namespace veldrask
