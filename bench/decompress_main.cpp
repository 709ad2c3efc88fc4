// brondel-decompress: decompresses a file to nothing with brondel's decoder
// (the library alone, on the calling thread, in the blocks brondel reads
// ahead), or with zlib's inflate
// for a gzip file (--zlib), the other gzip library brondel could use.
// Exits 0 after a clean end, 1 otherwise.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/conversion_options.h"
#include "io/decode/decode_error.h"
#include "io/decode/decoding_source.h"
#include "io/decode/detection.h"
#include "io/file_stream.h"
#include "io/os/file_system.h"
#include "io/replay_source.h"

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 18;

int decompressWithBrondel(int fd) {
  brondel::io::FileSource file(fd);
  brondel::io::ReplaySource input(file);
  const brondel::io::Compression compression = brondel::io::peekCompression(input);
  if (compression == brondel::io::Compression::None) {
    std::fprintf(stderr, "brondel-decompress: not compressed\n");
    return 1;
  }
  brondel::io::DecodingSource decoder(input, compression, brondel::ConversionOptions{}.compressedBlockSize);
  std::vector<char> buffer(kBlock);
  brondel::io::ReadResult read;
  while ((read = decoder.read(buffer.data(), buffer.size())).size > 0) {
  }
  if (!read.error) return 0;
  std::fprintf(stderr, "brondel-decompress: %s\n", read.error.message().c_str());
  return 1;
}

// Every gzip member to the end of the file.
int decompressWithZlib(int fd) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return 1;
  std::vector<unsigned char> in(1 << 17);
  std::vector<unsigned char> out(kBlock);
  bool memberEnded = false;
  ssize_t n = 0;
  while ((n = ::read(fd, in.data(), in.size())) > 0) {
    stream.next_in = in.data();
    stream.avail_in = static_cast<uInt>(n);
    while (stream.avail_in > 0) {
      if (memberEnded) {
        inflateReset(&stream);
        memberEnded = false;
      }
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      const int result = inflate(&stream, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        memberEnded = true;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {
        inflateEnd(&stream);
        std::fprintf(stderr, "brondel-decompress: zlib: %s\n", stream.msg ? stream.msg : "error");
        return 1;
      }
    }
  }
  inflateEnd(&stream);
  return n == 0 && memberEnded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool zlib = argc == 3 && std::string_view(argv[1]) == "--zlib";
  if (argc != 2 && !zlib) {
    std::fprintf(stderr, "usage: brondel-decompress [--zlib] FILE\n");
    return 2;
  }
  const char* name = argv[argc - 1];
  brondel::io::os::File fd = brondel::io::os::openForReading(name);
  if (!fd.valid()) {
    std::perror(name);
    return 1;
  }
  return zlib ? decompressWithZlib(fd.get()) : decompressWithBrondel(fd.get());
}
