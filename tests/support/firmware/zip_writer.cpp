/*
 * Writes ZIP archives into one byte vector. For each entry the content is compressed, or replaced
 * by the raw override, and the local header, data and optional descriptor go straight to the
 * output. The matching central record collects in a second buffer, which is appended after the
 * last entry and followed by the end records. Offsets are taken from the output's size just before
 * a record is written, so the order of the writes matters.
 */
#include "support/firmware/zip_writer.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <stdexcept>
#include <zlib.h>
#include <zstd.h>

#include "upgrade_service/firmware_files/zip/crc32.hpp"
#include "support/firmware/deflate64_encoder.hpp"

namespace dz::zip::testing {
namespace {

// Low byte first, as ZIP fields are; the wider writers build on this one. Bits above the low 16
// are dropped.
void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}
void put64(std::vector<uint8_t>& o, uint64_t v) {
  put32(o, static_cast<uint32_t>(v));
  put32(o, static_cast<uint32_t>(v >> 32));
}
void append(std::vector<uint8_t>& o, std::span<const uint8_t> b) { o.insert(o.end(), b.begin(), b.end()); }

std::vector<uint8_t> deflate_raw(std::span<const uint8_t> data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without the zlib header and checksum, which is
  // what ZIP stores.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, because the single deflate call below must finish the whole stream;
  // stopping for lack of space would count as a failure.
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<uint8_t> bzip2(std::span<const uint8_t> data) {
  // The library's stated worst case is 1% growth plus 600 bytes. The variable goes in as the
  // capacity and comes back as the compressed length.
  unsigned int size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  std::vector<uint8_t> out(size);
  char none = 0;
  // An empty span may have a null pointer, which bzip2 rejects even for length 0, so a dummy
  // byte's address stands in.
  char* source = data.empty() ? &none : reinterpret_cast<char*>(const_cast<uint8_t*>(data.data()));
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, source,
                               static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 failed");
  out.resize(size);
  return out;
}

std::vector<uint8_t> run_lzma_encoder(lzma_stream& s, std::span<const uint8_t> data) {
  // The one call below must produce the entire stream, so there is room for growth by half plus
  // 1024 bytes: 1000 bytes of input get 2524.
  std::vector<uint8_t> out(data.size() + data.size() / 2 + 1024);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("liblzma encoder failed");
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

std::vector<uint8_t> lzma_zip(std::span<const uint8_t> data, bool end_marker) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1u << 20;
  // Without an end marker the encoder has to know the exact size beforehand. The extended LZMA1
  // filter takes it as two 32-bit halves, and zero flags forbid the marker.
  if (!end_marker) {
    opt.ext_flags = 0;
    opt.ext_size_low = static_cast<uint32_t>(data.size());
    opt.ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(data.size()) >> 32);
  }
  lzma_filter filters[2] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  uint32_t props_size = 0;
  lzma_properties_size(&props_size, &filters[0]);
  lzma_filter props_filter = {LZMA_FILTER_LZMA1, &opt};
  // ZIP's LZMA header: two version bytes, then the properties' length, 5, as 16 bits. The five
  // property bytes go in at offset 4 and the raw stream follows.
  std::vector<uint8_t> out = {9, 20, 5, 0};
  out.resize(4 + 5);
  if (lzma_properties_encode(&props_filter, out.data() + 4) != LZMA_OK) throw std::runtime_error("lzma props");
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
  append(out, run_lzma_encoder(s, data));
  return out;
}

std::vector<uint8_t> xz(std::span<const uint8_t> data) {
  // Preset 6 with a 1 MiB dictionary: the same stream format with far less
  // encoder memory, so fixtures are made quickly.
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1u << 20;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_encoder(&s, filters, LZMA_CHECK_CRC64) != LZMA_OK) throw std::runtime_error("xz encoder");
  return run_lzma_encoder(s, data);
}

std::vector<uint8_t> zstd(std::span<const uint8_t> data) {
  std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
  out.resize(n);
  return out;
}

}  // namespace

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> compress(uint16_t method, std::span<const uint8_t> data, bool end_marker) {
  switch (method) {
    case 8: return deflate_raw(data);
    case 9: return deflate64_encode(data);
    case 12: return bzip2(data);
    case 14: return lzma_zip(data, end_marker);
    case 93: return zstd(data);
    case 95: return xz(data);
    default: return {data.begin(), data.end()};
  }
}

// The length field counts the body alone, not the four bytes of id and length.
std::vector<uint8_t> extra_field(uint16_t id, std::span<const uint8_t> body) {
  std::vector<uint8_t> o;
  put16(o, id);
  put16(o, static_cast<uint32_t>(body.size()));
  append(o, body);
  return o;
}

std::vector<uint8_t> write_zip(const std::vector<WriterEntry>& entries, const WriterOptions& options) {
  std::vector<uint8_t> out = options.prefix;
  std::vector<uint8_t> cd;
  for (const auto& e : entries) {
    // The compressed size follows the bytes really stored, while the CRC and uncompressed size
    // still come from the entry's data unless they are overridden too.
    const std::vector<uint8_t> body = e.raw ? *e.raw : compress(e.method, e.data, e.lzma_end_marker);
    const uint32_t crc = e.crc ? *e.crc : crc32_of(e.data);
    const uint64_t usize = e.declared_size ? *e.declared_size : e.data.size();
    const uint64_t csize = body.size();
    // Counted from the start of the output, prefix included: after a 100-byte prefix the first
    // entry is at 100.
    const uint64_t offset = out.size();
    uint16_t flags = e.flags;
    if (e.data_descriptor) flags |= 1u << 3;
    if (e.method == 14 && e.lzma_end_marker) flags |= 1u << 1;
    const uint16_t version = e.zip64 ? 45 : 20;

    std::vector<uint8_t> local_extra = e.extra;
    if (e.zip64) {
      // The extra field puts the uncompressed size first, the reverse of the header. With a
      // descriptor both are zero here, while the header's 32-bit sizes still hold the 0xFFFFFFFF
      // marker.
      std::vector<uint8_t> z;
      put64(z, e.data_descriptor ? 0 : usize);
      put64(z, e.data_descriptor ? 0 : csize);
      auto f = extra_field(0x0001, z);
      local_extra.insert(local_extra.begin(), f.begin(), f.end());
    }
    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, flags);
    put16(out, e.method);
    put16(out, 0);
    // The DOS date 1 January 1980: year 0, month 1 shifted left by 5, plus day 1 gives 0x21.
    put16(out, 0x21);
    put32(out, e.data_descriptor ? 0 : crc);
    put32(out, e.zip64 ? 0xFFFFFFFF : e.data_descriptor ? 0 : static_cast<uint32_t>(csize));
    put32(out, e.zip64 ? 0xFFFFFFFF : e.data_descriptor ? 0 : static_cast<uint32_t>(usize));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, static_cast<uint32_t>(local_extra.size()));
    append(out, bytes_of(e.name));
    append(out, local_extra);
    append(out, body);
    if (e.data_descriptor) {
      put32(out, 0x08074b50);
      put32(out, crc);
      // ZIP64 entries need 8-byte sizes here, so their descriptor takes 24 bytes instead of 16.
      if (e.zip64) {
        put64(out, csize);
        put64(out, usize);
      } else {
        put32(out, static_cast<uint32_t>(csize));
        put32(out, static_cast<uint32_t>(usize));
      }
    }

    std::vector<uint8_t> central_extra = e.extra;
    if (e.zip64) {
      // Unlike the local copy, this one carries the real sizes even with a descriptor, and adds
      // the local header's offset.
      std::vector<uint8_t> z;
      put64(z, usize);
      put64(z, csize);
      put64(z, offset);
      auto f = extra_field(0x0001, z);
      central_extra.insert(central_extra.begin(), f.begin(), f.end());
    }
    put32(cd, 0x02014b50);
    // Made by: the high byte 3 means Unix, the low byte 30 means ZIP specification 3.0.
    put16(cd, 0x031E);
    put16(cd, version);
    put16(cd, flags);
    put16(cd, e.method);
    put16(cd, 0);
    put16(cd, 0x21);
    put32(cd, crc);
    put32(cd, e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(csize));
    put32(cd, e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(usize));
    put16(cd, static_cast<uint32_t>(e.name.size()));
    put16(cd, static_cast<uint32_t>(central_extra.size()));
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0);
    put32(cd, e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
    append(cd, bytes_of(e.name));
    append(cd, central_extra);
  }
  // Taken before the directory is appended, so it marks where its first record will start.
  const uint64_t cd_offset = out.size();
  append(out, cd);
  const uint64_t count = entries.size();
  if (options.zip64_end) {
    const uint64_t z64_offset = out.size();
    put32(out, 0x06064b50);
    // The record's size without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, cd.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    // The locator points back at the ZIP64 end record, whose position was noted before it was
    // written.
    put64(out, z64_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // All ones in these fields send a reader to the ZIP64 end record for the real values.
  put16(out, options.zip64_end ? 0xFFFF : static_cast<uint32_t>(count));
  put16(out, options.zip64_end ? 0xFFFF : static_cast<uint32_t>(count));
  put32(out, options.zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(cd.size()));
  put32(out, options.zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(cd_offset));
  put16(out, static_cast<uint32_t>(options.comment.size()));
  append(out, bytes_of(options.comment));
  return out;
}

}  // namespace dz::zip::testing
