// The zip methods a session's members may be compressed with, as the tools that read sessions
// read them (libzip, and so sigrok-cli and PulseView, and zip tools): Deflate through zlib,
// bzip2 through libbz2, LZMA and xz through liblzma, zstd through libzstd; each built in where
// its library was there when the program was built. A member is decoded as a stream, a buffer
// at a time, so that a worker can stop between two steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lines {

constexpr std::uint16_t kZipBzip2 = 12;
constexpr std::uint16_t kZipLzma = 14;
constexpr std::uint16_t kZipZstd = 93;
constexpr std::uint16_t kZipXz = 95;

// MemberDecoder::fault() when a library could not have the memory it needs to start.
constexpr const char* kNotEnoughMemory = "not enough memory";

// Why a member compressed with `method` cannot be read by this build, for `what` of the
// session ("its metadata") as an error line says it; "" when it can be read.
std::string unreadable_method(std::uint16_t method, const std::string& what);

// The decoder of one library, for members of its method.
class MethodDecoder;

class MemberDecoder {
 public:
  MemberDecoder();
  ~MemberDecoder();
  MemberDecoder(const MemberDecoder&) = delete;
  MemberDecoder& operator=(const MemberDecoder&) = delete;

  // Ready for a member compressed with `method` (not stored) that decodes to `bytes`. False
  // when this build cannot decode it, or its library cannot start (fault() says why).
  bool start(std::uint16_t method, std::uint64_t bytes);
  const std::string& fault() const { return m_fault; }

  enum class Result {
    more,       // it needs more input, or more room
    ended,      // the member's data has ended
    damaged,    // the data is no stream of its method
    no_memory,  // its library could not have the memory it needs
  };
  // Decodes from the `in_size` bytes at `in` (taking `used` of them) into the `room` bytes at
  // `out` (filling `made` of them).
  Result decode(const std::uint8_t* in, std::size_t in_size, std::size_t& used, std::uint8_t* out,
                std::size_t room, std::size_t& made);
  // After its input ran out with more: whether the data so far is a whole stream (zstd's
  // frames end anywhere between them).
  bool whole() const;

 private:
  // The decoders made so far, each kept for the next member of its method.
  std::unique_ptr<MethodDecoder> m_deflate;
  std::unique_ptr<MethodDecoder> m_bzip2;
  std::unique_ptr<MethodDecoder> m_lzma;
  std::unique_ptr<MethodDecoder> m_xz;
  std::unique_ptr<MethodDecoder> m_zstd;
  MethodDecoder* m_current = nullptr;
  std::string m_fault;
};

}  // namespace lines
