/*
 * Builds WAV files in memory and reads samples back out of converted ones. pcm16_data or
 * float_data makes the sample bytes, wav_bytes puts the headers around them using put16 and put32,
 * and copy_samples unpacks a result.
 */
#pragma once
// WAV files made byte by byte for the conversion tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dz::cloud::testing {

// Low byte first, as RIFF needs: 0x1234 becomes 34 12.
inline void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A RIFF/WAVE file around `data`; `extensible` writes the 40-byte format
// chunk naming `format_tag` as its sub-format.
inline std::string wav_bytes(uint16_t format_tag, uint16_t channels, uint32_t rate, uint16_t bits,
                             const std::string& data, bool extensible = false) {
  // Rounds up to whole bytes, so 12 bits take 2 and 24 take 3.
  const uint16_t width = static_cast<uint16_t>((bits + 7) / 8);
  std::string fmt;
  put16(fmt, extensible ? 0xFFFE : format_tag);
  put16(fmt, channels);
  put32(fmt, rate);
  put32(fmt, rate * channels * width);
  put16(fmt, static_cast<uint16_t>(channels * width));
  put16(fmt, bits);
  if (extensible) {
    // The 22 counts the bytes after this field: 2 + 4 + 2 + 14.
    put16(fmt, 22);
    put16(fmt, bits);
    put32(fmt, 0);
    put16(fmt, format_tag);
    // The explicit length keeps the zero bytes, at which the string would otherwise end.
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string out = "RIFF";
  // Leaves out the first 8 bytes of the file: a 16-byte format chunk and 100 data bytes give 136.
  put32(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
  out += "WAVEfmt ";
  put32(out, static_cast<uint32_t>(fmt.size()));
  out += fmt;
  out += "data";
  put32(out, static_cast<uint32_t>(data.size()));
  out += data;
  return out;
}

inline std::string pcm16_data(const std::vector<int16_t>& samples) {
  std::string out;
  for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
  return out;
}

inline std::string float_data(const std::vector<float>& samples) {
  std::string out(samples.size() * 4, '\0');
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// The 16-bit samples of a 44-byte-header mono copy.
inline std::vector<int16_t> copy_samples(const std::string& file) {
  std::vector<int16_t> out;
  // A file of 44 bytes or fewer gives no samples, and an odd last byte is ignored.
  for (size_t i = 44; i + 1 < file.size(); i += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(file[i]) | (static_cast<uint8_t>(file[i + 1]) << 8)));
  }
  return out;
}

}  // namespace dz::cloud::testing
