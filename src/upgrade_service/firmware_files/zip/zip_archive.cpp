/*
 * Finds and parses a ZIP central directory, locates an entry's data through its local header and
 * decodes the entry into one buffer whose CRC-32 is checked. open() loads the directory once into
 * entries_; open_entry() and read() then work from that list and the shared source without
 * changing either. Entries below limits_.follow_from are decoded first and checked afterwards.
 * Larger ones go through decode_followed, where a DecodeProgress tells follower threads how many
 * output bytes are final, and those threads must be joined before the buffer or their results are
 * released.
 */
#include "upgrade_service/firmware_files/zip/zip_archive.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <fmt/format.h>
#include <sys/mman.h>
#include <zlib.h>

#include "common/utf8.hpp"
#include "upgrade_service/firmware_files/zip/crc32.hpp"
#include "upgrade_service/firmware_files/zip/entry_decoders.hpp"

namespace dz::zip {
namespace {

// Signatures are compared as little-endian values, so 0x06054b50 stands in the file as the bytes
// 50 4B 05 06.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// These sizes cover only the fixed part of each record; names, extra fields and comments follow it
// and are added where they are read.
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;


// Putting values together byte by byte works at unaligned addresses and on any host byte order.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// Subtracting after the first comparison avoids the overflow that offset + length could have. With
// size 100, offset 90 and length 20, the room left is 10, so the range is refused.
bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Stored names are raw bytes and may not be valid UTF-8. This form is for messages only; lookups
// compare the stored bytes.
std::string printable(std::string_view name) { return utf8::decode_lossy(name); }

// A large entry's buffer asks for huge pages before it is first touched:
// thousands fewer page faults while it fills. Only advice; failure is fine.
void advise_huge_pages(void* data, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  // The start is rounded up and the end down, so the advice touches only whole 2 MiB pages inside
  // the buffer. A 4 MiB buffer starting 1 MiB past a boundary gives the range from 2 to 4 MiB, one
  // page.
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The CRC-32 of consecutive pieces of `piece` bytes (the last one shorter).
uint32_t combine_crcs(const std::vector<uint32_t>& crcs, size_t total, size_t piece) {
  if (crcs.empty()) return 0;
  uLong crc = crcs[0];
  for (size_t i = 1; i < crcs.size(); ++i) {
    // Combining needs the length of the piece being appended. For 2.5 MiB in 1 MiB pieces, the
    // last step (i = 2) gives min(2.5, 3) - 2 = 0.5 MiB.
    const size_t len = std::min(total, (i + 1) * piece) - i * piece;
    crc = ::crc32_combine64(crc, crcs[i], static_cast<z_off64_t>(len));
  }
  return static_cast<uint32_t>(crc);
}

// Fills the 0xFFFFFFFF fields of a central entry from its ZIP64 extra field.
Status apply_zip64_extra(ZipEntry& e, std::span<const uint8_t> extra, bool need_usize, bool need_csize,
                         bool need_offset) {
  // The extra field is a chain of records, each a 2-byte id, a 2-byte length and that many bytes.
  // Records with other ids are skipped by their length.
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    const uint16_t id = le16(&extra[i]);
    const uint16_t len = le16(&extra[i + 2]);
    // A record that claims more bytes than remain ends the walk, and the field is then reported as
    // missing.
    if (i + 4 + len > extra.size()) break;
    if (id == kZip64ExtraId) {
      const uint8_t* p = &extra[i + 4];
      size_t left = len;
      auto take = [&](uint64_t& field) {
        if (left < 8) return false;
        field = le64(p);
        p += 8;
        left -= 8;
        return true;
      };
      // The ZIP64 record holds values only for the fields that were masked, in this fixed order,
      // so the order of the calls matters. If only the compressed size is masked, its value is the
      // first 8 bytes and the uncompressed size takes nothing.
      if ((need_usize && !take(e.uncompressed_size)) || (need_csize && !take(e.compressed_size)) ||
          (need_offset && !take(e.local_header_offset))) {
        return Err(fmt::format("invalid ZIP64 extra field of `{}`", printable(e.name)));
      }
      return {};
    }
    i += 4 + len;
  }
  return Err(fmt::format("missing ZIP64 extra field of `{}`", printable(e.name)));
}

}  // namespace


Result<ZipArchive> ZipArchive::open(std::unique_ptr<ByteSource> source, ZipLimits limits) {
  ZipArchive archive(std::move(source), limits);
  // The source is used at once, so it must not be null. No archive is handed out unless its whole
  // directory has parsed.
  if (auto loaded = archive.load_central_directory(); !loaded) return Err(loaded.error());
  return archive;
}

Status ZipArchive::load_central_directory() {
  const uint64_t size = source_->size();
  if (size < kEndSize) return Err("invalid Zip archive: could not find central directory end");
  // The end record is the last 22 bytes plus a comment of up to 65535 bytes.
  const uint64_t tail_len = std::min<uint64_t>(size, kEndSize + 0xFFFF);
  const uint64_t tail_start = size - tail_len;
  std::vector<uint8_t> scratch;
  auto tail = source_->read(tail_start, static_cast<size_t>(tail_len), scratch);
  if (!tail) return Err(tail.error());
  // `end` is used until the end records are parsed, while later reads reuse `scratch`, so the tail
  // needs storage of its own.
  std::vector<uint8_t> tail_copy(tail->begin(), tail->end());
  const uint8_t* t = tail_copy.data();
  int64_t found = -1;
  // The search runs backwards from the last place where a 22-byte record still fits, so the record
  // nearest the end of the file wins. A match whose comment would run past the file is passed
  // over.
  for (int64_t i = static_cast<int64_t>(tail_len - kEndSize); i >= 0; --i) {
    if (le32(t + i) != kEndSignature) continue;
    const uint16_t comment = le16(t + i + 20);
    if (static_cast<uint64_t>(i) + kEndSize + comment <= tail_len) {
      found = i;
      break;
    }
  }
  if (found < 0) return Err("invalid Zip archive: could not find central directory end");
  const uint8_t* end = t + found;
  const uint64_t end_pos = tail_start + static_cast<uint64_t>(found);
  uint32_t disk = le16(end + 4), cd_disk = le16(end + 6);
  uint64_t disk_entries = le16(end + 8), total_entries = le16(end + 10);
  uint64_t cd_size = le32(end + 12), cd_offset = le32(end + 16);
  uint64_t cd_limit = end_pos;  // the directory lies before the end records

  // A field at its maximum says that the real value is in the ZIP64 end record.
  const bool zip64 = total_entries == 0xFFFF || disk_entries == 0xFFFF || cd_size == 0xFFFFFFFF ||
                     cd_offset == 0xFFFFFFFF;
  if (zip64 && end_pos >= kZip64LocatorSize) {
    auto loc = source_->read(end_pos - kZip64LocatorSize, kZip64LocatorSize, scratch);
    if (!loc) return Err(loc.error());
    // Without a locator just before the end record the plain values stand, so an archive with
    // exactly 65535 entries can still be read.
    if (le32(loc->data()) == kZip64LocatorSignature) {
      // These values are copied out before the next read, which may overwrite the bytes `loc`
      // points to.
      const uint32_t z64_disk = le32(loc->data() + 4);
      const uint64_t z64_offset = le64(loc->data() + 8);
      const uint32_t disks = le32(loc->data() + 16);
      if (z64_disk != 0 || disks > 1) return Err("invalid Zip archive: multi-disk archives are not supported");
      // The ZIP64 record has to lie entirely before its locator.
      if (!fits(z64_offset, kZip64EndSize, end_pos - kZip64LocatorSize))
        return Err("invalid Zip archive: ZIP64 end record out of range");
      auto rec = source_->read(z64_offset, kZip64EndSize, scratch);
      if (!rec) return Err(rec.error());
      const uint8_t* r = rec->data();
      if (le32(r) != kZip64EndSignature) return Err("invalid Zip archive: bad ZIP64 end record");
      disk = le32(r + 16);
      cd_disk = le32(r + 20);
      disk_entries = le64(r + 24);
      total_entries = le64(r + 32);
      cd_size = le64(r + 40);
      cd_offset = le64(r + 48);
      // The directory must now end before the ZIP64 record, which is itself ahead of the plain end
      // record.
      cd_limit = z64_offset;
    }
  }
  if (disk != 0 || cd_disk != 0 || disk_entries != total_entries)
    return Err("invalid Zip archive: multi-disk archives are not supported");
  if (!fits(cd_offset, cd_size, cd_limit)) return Err("invalid Zip archive: central directory out of range");
  if (cd_size > limits_.max_central_directory) return Err("invalid Zip archive: central directory too large");
  // An entry takes at least 46 bytes, so a 460-byte directory can hold at most 10. This bounds the
  // count before memory is reserved for it.
  if (total_entries > cd_size / kCentralSize) return Err("invalid Zip archive: entry count exceeds central directory");

  auto cd_view = source_->read(cd_offset, static_cast<size_t>(cd_size), scratch);
  if (!cd_view) return Err(cd_view.error());
  // This view may lie in `scratch`, so nothing in the loop below may read from the source again.
  const std::span<const uint8_t> cd = *cd_view;
  entries_.reserve(static_cast<size_t>(total_entries));
  size_t pos = 0;
  for (uint64_t n = 0; n < total_entries; ++n) {
    // `pos` never passes cd.size(), because each record is checked whole before it is stepped
    // over; the subtraction therefore cannot wrap.
    if (cd.size() - pos < kCentralSize || le32(&cd[pos]) != kCentralSignature)
      return Err("invalid Zip archive: bad central directory entry");
    const uint8_t* h = &cd[pos];
    ZipEntry e;
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc32 = le32(h + 16);
    e.compressed_size = le32(h + 20);
    e.uncompressed_size = le32(h + 24);
    const size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    const uint32_t start_disk = le16(h + 34);
    e.local_header_offset = le32(h + 42);
    const size_t record = kCentralSize + name_len + extra_len + comment_len;
    // Name, extra field and comment are now known to lie inside the directory, so the code below
    // can take them without further checks.
    if (cd.size() - pos < record) return Err("invalid Zip archive: bad central directory entry");
    e.name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_len);
    // The markers are noted first because apply_zip64_extra overwrites these very fields.
    const bool need_usize = e.uncompressed_size == 0xFFFFFFFF;
    const bool need_csize = e.compressed_size == 0xFFFFFFFF;
    const bool need_offset = e.local_header_offset == 0xFFFFFFFF;
    if (need_usize || need_csize || need_offset) {
      auto extra = cd.subspan(pos + kCentralSize + name_len, extra_len);
      if (auto z = apply_zip64_extra(e, extra, need_usize, need_csize, need_offset); !z)
        return Err("invalid Zip archive: " + z.error());
    }
    // 0xFFFF is the ZIP64 marker for the disk number and is let through.
    if (start_disk != 0 && start_disk != 0xFFFF)
      return Err("invalid Zip archive: multi-disk archives are not supported");
    entries_.push_back(std::move(e));
    pos += record;
  }
  return {};
}

Result<OpenedEntry> ZipArchive::open_entry(std::string_view name) const {
  // A linear search in directory order, so of several entries with one name the first is found.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ZipEntry& e) { return e.name == name; });
  if (it == entries_.end()) return Err(fmt::format("no entry named `{}`", printable(name)));
  return open_entry(*it);
}

Result<OpenedEntry> ZipArchive::open_entry(const ZipEntry& e) const {
  if (e.encrypted()) return Err(fmt::format("entry `{}` is encrypted", printable(e.name)));
  const uint64_t size = source_->size();
  if (!fits(e.local_header_offset, kLocalSize, size))
    return Err(fmt::format("local header of `{}` out of range", printable(e.name)));
  std::vector<uint8_t> scratch;
  auto head = source_->read(e.local_header_offset, kLocalSize, scratch);
  if (!head) return Err(head.error());
  const uint8_t* h = head->data();
  if (le32(h) != kLocalSignature) return Err(fmt::format("bad local header of `{}`", printable(e.name)));
  // The name and extra lengths must come from the local header, since its extra field may differ
  // in length from the central one. The sizes and the method still come from the central entry.
  const uint64_t data_offset = e.local_header_offset + kLocalSize + le16(h + 26) + le16(h + 28);
  if (!fits(data_offset, e.compressed_size, size))
    return Err(fmt::format("data of `{}` out of range", printable(e.name)));
  // The result points at `e` itself, so the entry, and the archive that owns it, must stay alive
  // until read() is done.
  return OpenedEntry{&e, data_offset};
}

Result<std::vector<uint8_t>> ZipArchive::read(const OpenedEntry& opened, const Observer& observer) const {
  const ZipEntry& e = *opened.entry;
  if (!method_supported(e.method)) return Err(fmt::format("unsupported compression method {}", e.method));
  // Checked before anything is allocated, because the size is only a claim made by the archive.
  if (e.uncompressed_size > limits_.max_entry_size)
    return Err(fmt::format("entry `{}` is too large: {} bytes (limit {})", printable(e.name), e.uncompressed_size,
                           limits_.max_entry_size));
  std::vector<uint8_t> out;
  // The order matters: reserve obtains the memory, the advice is given, and only then does resize
  // write zeros to every page. Resizing first would fault the pages in before the advice could
  // help.
  out.reserve(static_cast<size_t>(e.uncompressed_size));
  advise_huge_pages(out.data(), out.capacity());
  out.resize(static_cast<size_t>(e.uncompressed_size));
  ChunkReader in(*source_, opened.data_offset, e.compressed_size);
  uint32_t crc = 0;
  Status decoded;
  if (out.size() >= limits_.follow_from) {
    decoded = decode_followed(e, in, out, observer, crc);
  } else {
    decoded = decode_entry(e, in, out, limits_.decoder_memory);
    if (decoded) {
      crc = crc32_of(out);
      // A small entry is shown in a single call, before its CRC-32 is compared with the stored
      // one.
      if (observer) observer(out);
    }
  }
  if (!decoded) return Err(fmt::format("entry `{}`: {}", printable(e.name), decoded.error()));
  if (crc != e.crc32)
    return Err(fmt::format("entry `{}`: CRC-32 mismatch (stored {:08x}, computed {:08x})", printable(e.name), e.crc32,
                           crc));
  return out;
}

namespace {

// The threads that follow the decoder. They are stopped and joined on every
// way out of the read, an exception from the decoder included, so none of
// them outlives the buffer it reads.
class Followers {
 public:
  explicit Followers(DecodeProgress& progress) : progress_(progress) {}
  // After a normal stop() the thread list is empty and this does nothing. It matters when an
  // exception unwinds past the object, since destroying a joinable std::thread ends the process.
  ~Followers() { stop(0); }
  Followers(const Followers&) = delete;
  Followers& operator=(const Followers&) = delete;

  template <typename Body>
  void start(Body body) {
    threads_.emplace_back([this, body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // An exception leaving a thread would terminate the process, so it is kept for the caller.
        // The lock is needed because several followers can fail at the same time.
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
    });
  }
  // Tells the followers that `produced` bytes are all there will be, and
  // waits for them.
  void stop(size_t produced) {
    if (threads_.empty()) return;
    // Finishing must come before joining: a follower waiting for more bytes wakes only when
    // progress is made or finished.
    progress_.finish(produced);
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  // The first exception a follower met, passed on once they have stopped.
  void rethrow_failure() {
    // Read without the lock, which is right only after stop(), when the joins have made the
    // followers' writes visible.
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  DecodeProgress& progress_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace

// Decodes on this thread while a few threads compute the CRC-32 of 1 MiB
// pieces (joined with crc32_combine) and one more feeds the observer, each
// over the bytes already final. Without threads both happen after decoding.
Status ZipArchive::decode_followed(const ZipEntry& e, ChunkReader& in, std::span<uint8_t> out,
                                   const Observer& observer, uint32_t& crc) const {
  constexpr size_t kPiece = size_t{1} << 20;
  // Rounds up, so 2.5 MiB gives 3 pieces and the last is shorter.
  const size_t pieces = (out.size() + kPiece - 1) / kPiece;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Half the cores, between 1 and 4: 1 core gives 1 thread, 6 give 3 and 16 give 4.
  // hardware_concurrency may return 0, hence the lower bound above.
  const size_t crc_threads = std::clamp<size_t>(cores / 2, 1, 4);
  DecodeProgress progress;
  // Handles pieces first, first + stride, ... as each becomes final.
  auto follow = [&progress, out, pieces](size_t first, size_t stride, const auto& step) {
    size_t produced = 0;
    for (size_t i = first; i < pieces; i += stride) {
      const size_t end = std::min(out.size(), (i + 1) * kPiece);
      while (produced < end) {
        const auto now = progress.wait_beyond(produced);
        // Output that ended inside this piece means decoding failed, so the piece is dropped. When
        // all bytes are there, the loop continues and the remaining pieces are still handled after
        // the decoder is done.
        if (now.finished && now.produced < end) return;
        produced = now.produced;
      }
      step(i, out.subspan(i * kPiece, end - i * kPiece));
    }
  };
  // One slot for each piece, sized in advance. With 3 threads, thread 1 writes only slots 1, 4, 7
  // and so on, so no two threads share a slot and no lock is needed.
  std::vector<uint32_t> piece_crcs(pieces);
  // Declared after everything the threads refer to, so it is destroyed first and joins them while
  // those objects still exist.
  Followers followers(progress);
  try {
    for (size_t k = 0; k < crc_threads; ++k) {
      followers.start([&follow, &piece_crcs, k, crc_threads] {
        follow(k, crc_threads, [&piece_crcs](size_t i, std::span<const uint8_t> piece) { piece_crcs[i] = crc32_of(piece); });
      });
    }
    if (observer) {
      // One thread with stride 1 keeps the pieces in order for the observer.
      followers.start([&follow, &observer] {
        follow(0, 1, [&observer](size_t, std::span<const uint8_t> piece) { observer(piece); });
      });
    }
  } catch (const std::exception&) {
    // Starting a thread can fail. Decoding has not begun, so `in` is still at its start and the
    // whole entry can be decoded here once the threads already running are stopped.
    followers.stop(0);
    Status decoded = decode_entry(e, in, out, limits_.decoder_memory);
    if (decoded) {
      crc = crc32_of_large(out);
      if (observer) observer(out);
    }
    return decoded;
  }
  Status decoded = decode_entry(e, in, out, limits_.decoder_memory, &progress);
  // After a failure the followers stop where they are; their results are not used.
  followers.stop(decoded ? out.size() : 0);
  // An exception in the observer does not interrupt decoding; it surfaces here, after all
  // followers have been joined.
  followers.rethrow_failure();
  // After a failed decode some slots may be unfilled and this value means nothing, so the caller
  // looks at the status before the CRC-32.
  crc = combine_crcs(piece_crcs, out.size(), kPiece);
  return decoded;
}

}  // namespace dz::zip
