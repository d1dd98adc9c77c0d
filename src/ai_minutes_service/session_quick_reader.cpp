/*
 * Parses the text of one session file straight into a record, without building a document tree
 * first. A single cursor moves forward through the text. read_object and read_list handle the
 * punctuation and hand each value to a callback, which picks the typed reader for it and stores
 * the result in the target field. A false from any reader travels up through every enclosing
 * object and list, and the half-filled record is dropped at the top. Case numbers in the switches
 * are positions in the key arrays, so an array and its switch must change together.
 */
#include "ai_minutes_service/session_quick_reader.hpp"

#include <iterator>

#include "ai_minutes_service/session_file_keys.hpp"
#include "common/json_cursor.hpp"

namespace dz::ai_minutes {
namespace {

// The index of `key` among `keys`, or -1.
template <size_t N>
int index_of(const std::string_view (&keys)[N], std::string_view key) {
  for (size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}


// Reads the members of one object, each key once, calling `member(index)`
// for the value of each; true when every bit of `required` was seen.
template <size_t N, class F>
bool read_object(JsonCursor& c, const std::string_view (&keys)[N], uint32_t required, F&& member) {
  if (!c.take('{')) return c.fail();
  // One bit per key index, so a key array may hold at most 32 entries; the longest switch here
  // goes up to index 17.
  uint32_t seen = 0;
  if (!c.take('}')) {
    for (;;) {
      std::string_view key;
      if (!c.key(key)) return false;
      const int index = index_of(keys, key);
      // An unknown or repeated key is the strict reader's to judge.
      if (index < 0 || (seen & (1u << index))) return c.fail();
      seen |= 1u << index;
      if (!member(index)) return c.fail();
      // After a comma the loop goes back to ask for another key, so a closing brace is accepted
      // only after a value or directly after the opening one.
      if (c.take(',')) continue;
      if (c.take('}')) break;
      return c.fail();
    }
  }
  // For an action item, whose mask is 0b0001, a lone first key gives seen = 1 and passes, while an
  // empty object leaves 0 and fails.
  return (seen & required) == required || c.fail();
}

// Reads a list, calling `element()` for each element.
template <class F>
bool read_list(JsonCursor& c, F&& element) {
  if (!c.take('[')) return c.fail();
  if (c.take(']')) return true;
  for (;;) {
    if (!element()) return c.fail();
    if (c.take(',')) continue;
    if (c.take(']')) return true;
    return c.fail();
  }
}

bool read_text(JsonCursor& c, std::string& out) { return c.string(out); }

bool read_optional_text(JsonCursor& c, std::optional<std::string>& out) {
  if (c.take_null()) {
    out.reset();
    return true;
  }
  // The string is created inside the optional and filled in place, so a failed read leaves it
  // engaged; callers must not use the target after false.
  return c.string(out.emplace());
}

template <class T>
bool read_optional_unsigned(JsonCursor& c, std::optional<T>& out) {
  if (c.take_null()) {
    out.reset();
    return true;
  }
  uint64_t value = 0;
  // The value is read at 64 bits and checked before narrowing: with a 16-bit T, 70000 is refused
  // rather than wrapped to 4464.
  if (!c.unsigned_integer(value) || value > std::numeric_limits<T>::max()) return c.fail();
  out = static_cast<T>(value);
  return true;
}

bool read_f32(JsonCursor& c, std::optional<float>& out) {
  if (c.take_null()) {
    out.reset();
    return true;
  }
  double value = 0;
  if (!c.number(value)) return false;
  // The double goes through read_optional_f32 instead of a plain cast, so that function decides
  // which numbers are accepted and how they become a float.
  auto read = read_optional_f32(Json(value));
  if (!read) return c.fail();
  out = *read;
  return true;
}

bool read_texts(JsonCursor& c, std::vector<std::string>& out) {
  out.clear();
  return read_list(c, [&] { return c.string(out.emplace_back()); });
}

bool read_segment(JsonCursor& c, AiTranscriptSegment& s) {
  // Bits 0 to 4 are required; confidence, bit 5, may be missing, and then the field keeps whatever
  // the caller left in it.
  return read_object(c, kSegmentFileKeys, 0b011111, [&](int index) {
    switch (index) {
      case 0: return c.unsigned_integer(s.startMs);
      case 1: return c.unsigned_integer(s.endMs);
      case 2: return read_text(c, s.speakerId);
      case 3: return read_text(c, s.speakerName);
      case 4: return read_text(c, s.text);
      default: return read_f32(c, s.confidence);
    }
  });
}

bool read_item(JsonCursor& c, AiActionItem& item) {
  return read_object(c, kActionItemFileKeys, 0b0001, [&](int index) {
    switch (index) {
      case 0: return read_text(c, item.task);
      case 1: return read_optional_text(c, item.owner);
      case 2: return read_optional_text(c, item.due);
      default: return read_f32(c, item.confidence);
    }
  });
}

bool read_summary(JsonCursor& c, std::optional<AiSummary>& out) {
  if (c.take_null()) {
    out.reset();
    return true;
  }
  AiSummary& summary = out.emplace();
  // All six keys must be present once the summary is an object; a summary that is null, or whose
  // key is missing from the session, leaves the optional empty.
  return read_object(c, kSummaryFileKeys, 0b111111, [&](int index) {
    switch (index) {
      case 0: return read_text(c, summary.title);
      case 1: return read_text(c, summary.detectedScene);
      case 2: return read_texts(c, summary.summary);
      case 3: return read_texts(c, summary.decisions);
      case 4: return read_texts(c, summary.risks);
      default:
        summary.actionItems.clear();
        return read_list(c, [&] { return read_item(c, summary.actionItems.emplace_back()); });
    }
  });
}

// The transcript, gathered in the room's list (whose elements keep their
// strings' room from the file before) and moved out exactly sized.
bool read_transcript_into(JsonCursor& c, std::vector<AiTranscriptSegment>& room, std::vector<AiTranscriptSegment>& out) {
  size_t count = 0;
  const bool read = read_list(c, [&] {
    // The list grows only when this file has more segments than it already holds, and it is never
    // shrunk, so count, not room.size(), marks where this file's segments end.
    if (count == room.size()) room.emplace_back();
    AiTranscriptSegment& segment = room[count++];
    // An element may still carry the confidence of an earlier file, and read_segment does not
    // touch it when the key is missing.
    segment.confidence.reset();
    return read_segment(c, segment);
  });
  if (!read) return false;
  // Only the first count elements are moved: with five in the room and three read, the last two
  // are leftovers and stay behind.
  out.assign(std::make_move_iterator(room.begin()), std::make_move_iterator(room.begin() + static_cast<std::ptrdiff_t>(count)));
  return true;
}

}  // namespace

std::optional<AiMinutesSession> read_session_quick(std::string_view text, std::vector<AiTranscriptSegment>& room) {
  JsonCursor c(text);
  AiMinutesSession s;
  constexpr uint32_t kRequired = 0b110100000001111111;  // the seven texts, transcript, the two times
  const bool read = read_object(c, kSessionFileKeys, kRequired, [&](int index) {
    switch (index) {
      case 0: return read_text(c, s.id);
      case 1: return read_text(c, s.title);
      case 2: return read_text(c, s.source);
      case 3: return read_text(c, s.scene);
      case 4: return read_text(c, s.mode);
      case 5: return read_text(c, s.status);
      case 6: return read_text(c, s.localDir);
      case 7: return read_optional_text(c, s.audioPath);
      case 8: return read_optional_unsigned(c, s.sampleRate);
      case 9: return read_optional_unsigned(c, s.channels);
      case 10: return read_optional_unsigned(c, s.durationMs);
      case 11: return read_optional_unsigned(c, s.sizeBytes);
      case 12: return read_optional_text(c, s.lastError);
      case 13: return read_optional_text(c, s.cloudJobId);
      case 14: return read_transcript_into(c, room, s.transcript);
      case 15: return read_summary(c, s.summary);
      case 16: return read_text(c, s.createdAt);
      default: return read_text(c, s.updatedAt);
    }
  });
  // Text left over after the closing brace also yields nothing, even though the object itself was
  // read completely.
  if (!read || !c.at_end()) return std::nullopt;
  return s;
}

}  // namespace dz::ai_minutes
