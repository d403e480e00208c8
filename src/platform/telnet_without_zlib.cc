/// The compression calls of the static libtelnet, answered without zlib.
///
/// A door never compresses a telnet line in either direction: it offers no
/// COMPRESS2, and the codec turns every COMPRESS2 a caller starts into an
/// unknown option before libtelnet sees it. libtelnet still links against
/// zlib for the compression it could do, so these stand in for zlib and
/// refuse; a door then loads and relocates no zlib when it starts. Were one
/// ever reached, libtelnet reports its usual error and compresses nothing.

namespace {

// zlib's own answers: no memory for a stream, and no such stream.
constexpr int kNoMemory = -4;
constexpr int kNoStream = -2;

}  // namespace

extern "C" {

int inflateInit_(void*, const char*, int) { return kNoMemory; }
int deflateInit_(void*, int, const char*, int) { return kNoMemory; }
int inflate(void*, int) { return kNoStream; }
int deflate(void*, int) { return kNoStream; }
int inflateEnd(void*) { return kNoStream; }
int deflateEnd(void*) { return kNoStream; }
const char* zError(int) { return "no compression on this line"; }

}  // extern "C"
