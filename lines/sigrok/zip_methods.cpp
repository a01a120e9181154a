/*
 * Decodes compressed zip members through one interface over several libraries.
 * MemberDecoder::start() picks the decoder for the method, makes it on first use and restarts it
 * for the member; decode() then forwards each step to it until the result is something other than
 * more. Each decoder translates its library's status codes into the shared Result. A decoder is
 * kept after its member, so later members of that method reuse it. Which methods are built depends
 * on the QX_HAVE_ macros, which select both the cases in start() and the rows of the table behind
 * unreadable_method().
 */
#include "lines/sigrok/zip_methods.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lines/sigrok/zip_records.h"

#ifdef QX_HAVE_BZIP2
#include <bzlib.h>
#endif
#ifdef QX_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef QX_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

namespace lines {

using Result = MemberDecoder::Result;

// What MemberDecoder needs of a library. restart() has to succeed before decode(), and decode()
// reports what it took and gave so that the caller can move both its buffers on.
class MethodDecoder {
 public:
  // Virtual because MemberDecoder deletes the decoders through pointers to this base.
  virtual ~MethodDecoder() = default;
  // Ready for a new member that decodes to `bytes`; false with `fault` set when it cannot.
  virtual bool restart(std::uint64_t bytes, std::string& fault) = 0;
  virtual Result decode(const std::uint8_t* in, std::size_t in_size, std::size_t& used,
                        std::uint8_t* out, std::size_t room, std::size_t& made) = 0;
  // For formats that mark their own end, which decode() reports as ended, this stays false. LZMA
  // and zstd override it, as their data may stop without such a result.
  virtual bool whole() const { return false; }
};

namespace {

constexpr const char* kNoMemory = kNotEnoughMemory;

// What one step may take and give: the libraries count in unsigned ints.
std::size_t bounded(std::size_t size) {
  // A larger buffer is not an error: the step works on the first UINT_MAX bytes, and the counts it
  // returns tell the caller to come back with the rest.
  return std::min<std::size_t>(size, UINT_MAX);
}

// Deflate, raw as zip holds it.
class DeflateDecoder final : public MethodDecoder {
 public:
  ~DeflateDecoder() override {
    if (m_ready) inflateEnd(&m_stream);
  }
  bool restart(std::uint64_t, std::string& fault) override {
    // A reset keeps the state zlib has allocated, so only the first member pays for the setup.
    if (m_ready) {
      inflateReset(&m_stream);
      return true;
    }
    // Negative window bits select raw deflate, without the zlib header and trailer. zlib therefore
    // verifies no checksum of the data.
    const int status = inflateInit2(&m_stream, -MAX_WBITS);
    m_ready = status == Z_OK;
    if (!m_ready) fault = status == Z_MEM_ERROR ? kNoMemory : "zlib cannot start";
    return m_ready;
  }
  Result decode(const std::uint8_t* in, std::size_t in_size, std::size_t& used, std::uint8_t* out,
                std::size_t room, std::size_t& made) override {
    // zlib's field may lack const, but inflate() does not write to its input.
    m_stream.next_in = const_cast<Bytef*>(in);
    m_stream.avail_in = static_cast<uInt>(bounded(in_size));
    m_stream.next_out = out;
    m_stream.avail_out = static_cast<uInt>(bounded(room));
    const int status = inflate(&m_stream, Z_NO_FLUSH);
    // zlib counts down what is left: with 1000 bytes offered and 200 remaining, 800 were used. The
    // same bounded() value must be used here as was offered.
    used = bounded(in_size) - m_stream.avail_in;
    made = bounded(room) - m_stream.avail_out;
    switch (status) {
      case Z_STREAM_END:
        return Result::ended;
      case Z_OK:
      case Z_BUF_ERROR:  // no progress: more input, or more room
        return Result::more;
      case Z_MEM_ERROR:
        return Result::no_memory;
      default:
        return Result::damaged;
    }
  }

 private:
  z_stream m_stream{};
  bool m_ready = false;
};

#ifdef QX_HAVE_BZIP2
// bzip2 streams. libbz2 has no call to reset a stream, so each member closes the old one and opens
// another.
class Bzip2Decoder final : public MethodDecoder {
 public:
  ~Bzip2Decoder() override { end(); }
  bool restart(std::uint64_t, std::string& fault) override {
    end();
    m_stream = bz_stream{};
    // The zeros ask for no diagnostic output and for the faster algorithm, which takes more memory
    // than the small one.
    const int status = BZ2_bzDecompressInit(&m_stream, 0, 0);
    // Records whether there is a stream to close; end() must not be given one that failed to open.
    m_open = status == BZ_OK;
    if (!m_open) fault = status == BZ_MEM_ERROR ? kNoMemory : "libbz2 cannot start";
    return m_open;
  }
  Result decode(const std::uint8_t* in, std::size_t in_size, std::size_t& used, std::uint8_t* out,
                std::size_t room, std::size_t& made) override {
    m_stream.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in));
    m_stream.avail_in = static_cast<unsigned>(bounded(in_size));
    m_stream.next_out = reinterpret_cast<char*>(out);
    m_stream.avail_out = static_cast<unsigned>(bounded(room));
    const int status = BZ2_bzDecompress(&m_stream);
    used = bounded(in_size) - m_stream.avail_in;
    made = bounded(room) - m_stream.avail_out;
    switch (status) {
      case BZ_STREAM_END:
        return Result::ended;
      case BZ_OK:
        return Result::more;
      case BZ_MEM_ERROR:
        return Result::no_memory;
      default:
        return Result::damaged;
    }
  }

 private:
  // Does nothing when no stream is open, so both restart() and the destructor can call it at any
  // time.
  void end() {
    if (m_open) BZ2_bzDecompressEnd(&m_stream);
    m_open = false;
  }
  bz_stream m_stream{};
  bool m_open = false;
};
#endif

#ifdef QX_HAVE_LZMA
// Serves running streams and the start of the raw decoder alike. Exceeding the memory limit counts
// as no_memory, not as damage, since the data itself may be sound.
Result lzma_result(lzma_ret status) {
  switch (status) {
    case LZMA_STREAM_END:
      return Result::ended;
    case LZMA_OK:
    case LZMA_BUF_ERROR:  // no progress: more input, or more room
      return Result::more;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return Result::no_memory;
    default:
      return Result::damaged;
  }
}

// A step of `stream` from `in` to `out`.
Result lzma_step(lzma_stream& stream, const std::uint8_t* in, std::size_t in_size,
                 std::size_t& used, std::uint8_t* out, std::size_t room, std::size_t& made) {
  // liblzma counts in size_t, so no bounding is needed here, unlike with zlib and libbz2.
  stream.next_in = in;
  stream.avail_in = in_size;
  stream.next_out = out;
  stream.avail_out = room;
  // LZMA_RUN, as the caller may have more input to come; this step does not know which buffer is
  // the last.
  const lzma_ret status = lzma_code(&stream, LZMA_RUN);
  used = in_size - stream.avail_in;
  made = room - stream.avail_out;
  return lzma_result(status);
}

// xz streams (zip method 95), with a bound on the memory a stream may ask for.
class XzDecoder final : public MethodDecoder {
 public:
  ~XzDecoder() override { lzma_end(&m_stream); }
  bool restart(std::uint64_t, std::string& fault) override {
    constexpr std::uint64_t kMemoryLimit = 128 << 20;  // xz -9 takes some 65 MiB
    // liblzma may initialise a used stream again without lzma_end() in between. With no flags set
    // it decodes one xz stream and then reports its end, without looking for another after it.
    const lzma_ret status = lzma_stream_decoder(&m_stream, kMemoryLimit, 0);
    if (status != LZMA_OK) fault = status == LZMA_MEM_ERROR ? kNoMemory : "liblzma cannot start";
    return status == LZMA_OK;
  }
  Result decode(const std::uint8_t* in, std::size_t in_size, std::size_t& used, std::uint8_t* out,
                std::size_t room, std::size_t& made) override {
    return lzma_step(m_stream, in, in_size, used, out, room, made);
  }

 private:
  lzma_stream m_stream = LZMA_STREAM_INIT;
};

// LZMA (zip method 14): a version (two bytes), the size of the properties (two, 5) and the
// properties, then the raw LZMA data, with or without an end marker.
class LzmaDecoder final : public MethodDecoder {
 public:
  ~LzmaDecoder() override { lzma_end(&m_stream); }
  // Only resets the counts: the library cannot be set up before the header has come in, so a bad
  // header or a lack of memory shows up in decode() instead of here.
  bool restart(std::uint64_t bytes, std::string&) override {
    m_bytes = bytes;
    m_made = 0;
    m_header_bytes = 0;
    m_started = false;
    return true;
  }
  Result decode(const std::uint8_t* in, std::size_t in_size, std::size_t& used, std::uint8_t* out,
                std::size_t room, std::size_t& made) override {
    used = 0;
    made = 0;
    if (!m_started) {
      // The nine header bytes may arrive in pieces. If the first call brings 4, it takes them and
      // asks for more; the next takes 5 and decodes from what follows them.
      used = std::min(in_size, sizeof m_header - m_header_bytes);
      // memcpy must not be given a null pointer even for no bytes, and an empty input may have
      // one.
      if (used > 0) std::memcpy(m_header + m_header_bytes, in, used);
      m_header_bytes += used;
      if (m_header_bytes < sizeof m_header) return Result::more;
      const Result begun = begin();
      // Here more means that the raw decoder is ready, so the step goes on with the rest of this
      // input.
      if (begun != Result::more) return begun;
    }
    std::size_t step_used = 0;
    const Result result =
        lzma_step(m_stream, in + used, in_size - used, step_used, out, room, made);
    // Header bytes count as used too: of 100 bytes in the first call, 9 are header and at most 91
    // go to the library.
    used += step_used;
    m_made += made;
    return result;
  }
  // Without an end marker, only the number of bytes made shows that the member is complete.
  // m_started keeps a member of zero bytes from counting as whole before its header was read.
  bool whole() const override { return m_started && m_made == m_bytes; }

 private:
  // The raw decoder for the properties in the header; more when it is ready.
  Result begin() {
    // The properties' size is little-endian, so 5 is the bytes 5 and 0. The version bytes before
    // it are not checked.
    if (m_header[2] != 5 || m_header[3] != 0) return Result::damaged;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, m_header + 4, 5) != LZMA_OK) {
      return Result::damaged;
    }
    // liblzma allocated the options, with malloc as no allocator was given. Copying them lets that
    // block be freed at once, before any later return. The dictionary is then fitted to the
    // member: one of 1 MiB whose properties ask for 64 MiB gets 1 MiB, while a tiny one still gets
    // LZMA_DICT_SIZE_MIN.
    lzma_options_lzma options = *static_cast<lzma_options_lzma*>(filters[0].options);
    std::free(filters[0].options);
    // The data never reaches further back than the member is long: a dictionary the size of
    // the member does, whatever size the properties ask for.
    options.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(options.dict_size, m_bytes)));
    filters[0].options = &options;
#ifdef LZMA_FILTER_LZMA1EXT
    // The member's size ends the data, and an end marker may too.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // The 64-bit size goes in as two halves: 5 GiB is 0x140000000, so the low half is 0x40000000
    // and the high half 1.
    options.ext_size_low = static_cast<std::uint32_t>(m_bytes);
    options.ext_size_high = static_cast<std::uint32_t>(m_bytes >> 32);
#endif
    const lzma_ret status = lzma_raw_decoder(&m_stream, filters);
    if (status != LZMA_OK) return lzma_result(status);
    // Set only once the library has accepted the filters; from then on decode() passes input
    // straight to it.
    m_started = true;
    return Result::more;
  }

  lzma_stream m_stream = LZMA_STREAM_INIT;
  std::uint64_t m_bytes = 0;
  std::uint64_t m_made = 0;
  std::uint8_t m_header[9] = {};
  std::size_t m_header_bytes = 0;
  bool m_started = false;
};
#endif

#ifdef QX_HAVE_ZSTD
// zstd: one frame or several, one after another.
class ZstdDecoder final : public MethodDecoder {
 public:
  // ZSTD_freeDCtx() accepts null, so a decoder that never got a context needs no check.
  ~ZstdDecoder() override { ZSTD_freeDCtx(m_context); }
  bool restart(std::uint64_t, std::string& fault) override {
    if (m_context == nullptr) m_context = ZSTD_createDCtx();
    if (m_context == nullptr) {
      fault = kNoMemory;
      return false;
    }
    // Drops what is left of an unfinished frame but keeps the context and its buffers for the next
    // member.
    ZSTD_DCtx_reset(m_context, ZSTD_reset_session_only);
    m_frame_ended = false;
    return true;
  }
  Result decode(const std::uint8_t* in, std::size_t in_size, std::size_t& used, std::uint8_t* out,
                std::size_t room, std::size_t& made) override {
    ZSTD_inBuffer input{in, in_size, 0};
    ZSTD_outBuffer output{out, room, 0};
    const std::size_t status = ZSTD_decompressStream(m_context, &output, &input);
    used = input.pos;
    made = output.pos;
    // zstd returns errors and hints in the same number, so this test comes before any use of the
    // status as a hint.
    if (ZSTD_isError(status)) {
      return ZSTD_getErrorCode(status) == ZSTD_error_memory_allocation ? Result::no_memory
                                                                       : Result::damaged;
    }
    // (Asked again with nothing to give, it hints at the next frame's header.)
    if (used > 0 || made > 0) m_frame_ended = status == 0;
    // Never ended, even after a complete frame, as another may follow. A status of 0 means a frame
    // was fully decoded and flushed; the caller asks whole() once the input has run out.
    return Result::more;
  }
  bool whole() const override { return m_frame_ended; }

 private:
  ZSTD_DCtx* m_context = nullptr;
  bool m_frame_ended = false;
};
#endif

// A row of the table from which unreadable_method() words its message.
struct Method {
  std::uint16_t method;
  const char* name;
  const char* package;  // that the build needs for it; null: none reads it
  // Has to agree with the cases in MemberDecoder::start(): a row marked true without a case there
  // would pass unreadable_method() and then fail to start.
  bool built;
};

// Lists methods that are recognised but not decoded too, so that a message can name them. Stored
// members have no row, as they need no decoder.
constexpr Method kMethods[] = {
    {kZipDeflated, "Deflate", "zlib1g-dev", true},
    {9, "Deflate64", nullptr, false},
#ifdef QX_HAVE_BZIP2
    {kZipBzip2, "bzip2", "libbz2-dev", true},
#else
    {kZipBzip2, "bzip2", "libbz2-dev", false},
#endif
#ifdef QX_HAVE_LZMA
    {kZipLzma, "LZMA", "liblzma-dev", true},
    {kZipXz, "xz", "liblzma-dev", true},
#else
    {kZipLzma, "LZMA", "liblzma-dev", false},
    {kZipXz, "xz", "liblzma-dev", false},
#endif
#ifdef QX_HAVE_ZSTD
    {kZipZstd, "zstd", "libzstd-dev", true},
#else
    {kZipZstd, "zstd", "libzstd-dev", false},
#endif
    {98, "PPMd", nullptr, false},
};

}  // namespace

// Sorts a method into three cases: readable, which gives ""; readable if a package were installed,
// which names it; and not readable by any build. Method 9 for "its metadata" begins "its metadata
// is compressed with Deflate64 (zip method 9), which " and ends with the advice to repack.
std::string unreadable_method(std::uint16_t method, const std::string& what) {
  if (method == kZipStored) return {};
  const Method* known = nullptr;
  for (const Method& each : kMethods) {
    if (each.method == method) known = &each;
  }
  // An unknown method falls through to the message, with its number as the only clue to what it
  // is.
  if (known != nullptr && known->built) return {};
  const std::string compressed = what + " is compressed with " +
                                 (known != nullptr ? known->name : "an unknown method") +
                                 " (zip method " + std::to_string(method) + "), which ";
  if (known != nullptr && known->package != nullptr) {
    return compressed + "this qx_read was built without (install " + known->package +
           " and build again)";
  }
  return compressed + "qx_read cannot read: repack the archive with Deflate (7-Zip: -mm=Deflate)";
}

MemberDecoder::MemberDecoder() = default;
// Defined here, where MethodDecoder is complete: the unique_ptr members cannot delete a type that
// the header only declares.
MemberDecoder::~MemberDecoder() = default;

bool MemberDecoder::start(std::uint16_t method, std::uint64_t bytes) {
  m_fault.clear();
  // Stays null until restart() has succeeded, so after a failed start() whole() is false and the
  // previous member's decoder is no longer in use.
  m_current = nullptr;
  std::unique_ptr<MethodDecoder>* slot = nullptr;
  switch (method) {
    case kZipDeflated:
      slot = &m_deflate;
      if (*slot == nullptr) *slot = std::make_unique<DeflateDecoder>();
      break;
#ifdef QX_HAVE_BZIP2
    case kZipBzip2:
      slot = &m_bzip2;
      if (*slot == nullptr) *slot = std::make_unique<Bzip2Decoder>();
      break;
#endif
#ifdef QX_HAVE_LZMA
    case kZipLzma:
      slot = &m_lzma;
      if (*slot == nullptr) *slot = std::make_unique<LzmaDecoder>();
      break;
    case kZipXz:
      slot = &m_xz;
      if (*slot == nullptr) *slot = std::make_unique<XzDecoder>();
      break;
#endif
#ifdef QX_HAVE_ZSTD
    case kZipZstd:
      slot = &m_zstd;
      if (*slot == nullptr) *slot = std::make_unique<ZstdDecoder>();
      break;
#endif
    // Also reached for stored members and for methods whose library was not built in.
    default:
      m_fault = "Compression method not supported";
      return false;
  }
  // On failure the decoder stays in its slot, and a later start() for the method tries it again.
  if (!(*slot)->restart(bytes, m_fault)) return false;
  m_current = slot->get();
  return true;
}

// Needs a start() that returned true, as m_current is used without a check.
Result MemberDecoder::decode(const std::uint8_t* in, std::size_t in_size, std::size_t& used,
                             std::uint8_t* out, std::size_t room, std::size_t& made) {
  return m_current->decode(in, in_size, used, out, room, made);
}

// Can be asked at any time: with no decoder current the answer is false.
bool MemberDecoder::whole() const {
  return m_current != nullptr && m_current->whole();
}

}  // namespace lines
