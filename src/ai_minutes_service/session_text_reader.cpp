#include "ai_minutes_service/session_text_reader.hpp"

#include <array>
#include <bit>
#include <fmt/format.h>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "ai_minutes_service/session_file_keys.hpp"
#include "common/json_read.hpp"
#include "common/keyed_hash.hpp"

namespace dz::ai_minutes {
namespace {

namespace jr = json_read;

// Where a value read from the text goes. The field's type says what it
// accepts: a plain member is required (null refused), an optional one takes
// null as absent.
using Target = std::variant<std::string*, std::optional<std::string>*, uint64_t*, std::optional<uint64_t>*,
                            std::optional<uint32_t>*, std::optional<uint16_t>*, std::optional<float>*,
                            std::vector<std::string>*, std::vector<AiTranscriptSegment>*,
                            std::vector<AiActionItem>*, std::optional<AiSummary>*>;

struct RecordType {
  std::string_view name;
  std::span<const std::string_view> keys;  // in field order
  uint32_t required;                       // one bit per field
  Target (*field)(void* record, size_t index);

  int index_of(std::string_view key) const {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }
};


const RecordType kSegment{"AiTranscriptSegment", kSegmentFileKeys, 0b011111, [](void* p, size_t i) -> Target {
                            auto& r = *static_cast<AiTranscriptSegment*>(p);
                            switch (i) {
                              case 0: return &r.startMs;
                              case 1: return &r.endMs;
                              case 2: return &r.speakerId;
                              case 3: return &r.speakerName;
                              case 4: return &r.text;
                              default: return &r.confidence;
                            }
                          }};

const RecordType kItem{"AiActionItem", kActionItemFileKeys, 0b0001, [](void* p, size_t i) -> Target {
                         auto& r = *static_cast<AiActionItem*>(p);
                         switch (i) {
                           case 0: return &r.task;
                           case 1: return &r.owner;
                           case 2: return &r.due;
                           default: return &r.confidence;
                         }
                       }};

const RecordType kSummary{"AiSummary", kSummaryFileKeys, 0b111111, [](void* p, size_t i) -> Target {
                            auto& r = *static_cast<AiSummary*>(p);
                            switch (i) {
                              case 0: return &r.title;
                              case 1: return &r.detectedScene;
                              case 2: return &r.summary;
                              case 3: return &r.decisions;
                              case 4: return &r.risks;
                              default: return &r.actionItems;
                            }
                          }};

// Required: the seven texts from `id` to `localDir`, `transcript`, `createdAt`
// and `updatedAt`.
constexpr uint32_t kSessionRequired = 0x7F | 1u << 14 | 1u << 16 | 1u << 17;
const RecordType kSession{"AiMinutesSession", kSessionFileKeys, kSessionRequired, [](void* p, size_t i) -> Target {
                            auto& r = *static_cast<AiMinutesSession*>(p);
                            switch (i) {
                              case 0: return &r.id;
                              case 1: return &r.title;
                              case 2: return &r.source;
                              case 3: return &r.scene;
                              case 4: return &r.mode;
                              case 5: return &r.status;
                              case 6: return &r.localDir;
                              case 7: return &r.audioPath;
                              case 8: return &r.sampleRate;
                              case 9: return &r.channels;
                              case 10: return &r.durationMs;
                              case 11: return &r.sizeBytes;
                              case 12: return &r.lastError;
                              case 13: return &r.cloudJobId;
                              case 14: return &r.transcript;
                              case 15: return &r.summary;
                              case 16: return &r.createdAt;
                              default: return &r.updatedAt;
                            }
                          }};

// The document reader's answer for one whole value in a field, used for every
// value the fast paths below do not take, so that the two readers accept and
// word refusals alike. Containers reach it only when refused, as an empty one
// (the texts name their kind, never their content).
Result<void> dom_read(const Target& target, const Json& value) {
  const auto status = [](auto read) -> Result<void> {
    if (!read) return Err(std::move(read.error()));
    return {};
  };
  const auto text = [](const Json& v) { return jr::read_string(v); };
  return std::visit(
      [&](auto* field) -> Result<void> {
        using F = std::remove_pointer_t<decltype(field)>;
        if constexpr (std::is_same_v<F, std::string> || std::is_same_v<F, std::optional<std::string>>) {
          return status(jr::read_string(value));
        } else if constexpr (std::is_same_v<F, std::optional<float>>) {
          return status(read_optional_f32(value));
        } else if constexpr (std::is_same_v<F, std::vector<std::string>>) {
          return status(jr::read_list<std::string>(value, text));
        } else if constexpr (std::is_same_v<F, std::vector<AiTranscriptSegment>>) {
          return status(read_transcript(value));
        } else if constexpr (std::is_same_v<F, std::vector<AiActionItem>>) {
          return status(jr::read_list<AiActionItem>(value, read_action_item));
        } else if constexpr (std::is_same_v<F, std::optional<AiSummary>>) {
          return status(read_optional_summary(value));
        } else if constexpr (std::is_same_v<F, uint64_t>) {
          return status(jr::read_int<uint64_t>(value));
        } else {
          return status(jr::read_int<typename F::value_type>(value));
        }
      },
      target);
}

template <class F>
constexpr bool kIsOptionalInt = false;
template <class T>
constexpr bool kIsOptionalInt<std::optional<T>> = std::is_integral_v<T>;

struct Frame {
  enum class Kind : uint8_t { Record, Segments, Items, Texts, Skip };
  Kind kind = Kind::Skip;
  bool object = false;               // an object (keys come) or an array
  const RecordType* type = nullptr;  // Record
  void* target = nullptr;            // Record: the record; lists: the vector
  uint32_t seen = 0;                 // Record as object: the fields given
  size_t count = 0;                  // Record as array: the elements so far; Segments: its first in the room
  int pending = -1;                  // Record as object: the field of the last key, -1 for none
  // Keys that name no field (every key of a skipped object), kept only to
  // refuse a repeat, as the strict parse does at every depth; hashed with the
  // process's key, so that keys chosen to collide cannot make it quadratic.
  std::unique_ptr<std::unordered_set<std::string, KeyedTextHash>> other_keys;
};

class SessionSax : public jr::SaxStop {
 public:
  SessionSax(AiMinutesSession& out, std::vector<AiTranscriptSegment>& segments) : out_(out), segments_(segments) {
    stack_.reserve(8);  // a valid record nests four deep
  }

  const std::string& record_error() const { return record_error_; }

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(Json::number_integer_t v) { return scalar(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(v); }
  bool string(std::string& v) { return scalar(v); }
  bool binary(Json::binary_t& v) { return scalar(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Frame& top = stack_.back();
    if (top.kind == Frame::Kind::Record) {
      top.pending = top.type->index_of(k);
      if (top.pending >= 0) {
        const uint32_t bit = 1u << top.pending;
        if (top.seen & bit) return refuse(jr::duplicate_field(k));
        top.seen |= bit;
        return true;
      }
    }
    if (!top.other_keys) top.other_keys = std::make_unique<std::unordered_set<std::string, KeyedTextHash>>();
    if (!top.other_keys->insert(k).second) return refuse(jr::duplicate_field(k));
    return true;
  }

 private:
  // What the value that begins now is read as.
  struct Slot {
    enum class Kind : uint8_t { Skip, Field, Record, Text } kind = Kind::Skip;
    Target field{};
    const RecordType* record = nullptr;  // Record: the type; null for the top-level session
    Frame* list = nullptr;               // Record in a list, Text: the list's frame
  };

  Slot slot() {
    if (failed_) return {};
    if (stack_.empty()) return {Slot::Kind::Record, {}, &kSession, nullptr};
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::Kind::Record: {
        const size_t fields = top.type->keys.size();
        const int index = top.object ? top.pending : top.count < fields ? static_cast<int>(top.count) : -1;
        if (index < 0) return {};
        return {Slot::Kind::Field, top.type->field(top.target, static_cast<size_t>(index)), nullptr, nullptr};
      }
      case Frame::Kind::Segments: return {Slot::Kind::Record, {}, &kSegment, &top};
      case Frame::Kind::Items: return {Slot::Kind::Record, {}, &kItem, &top};
      case Frame::Kind::Texts: return {Slot::Kind::Text, {}, nullptr, &top};
      case Frame::Kind::Skip: return {};
    }
    return {};
  }

  void fail(std::string text) {
    if (failed_) return;
    failed_ = true;
    record_error_ = std::move(text);
  }
  void fail(Result<void> read) {
    if (!read) fail(std::move(read.error()));
  }

  // A value ended: an array-form record moves on to its next field.
  bool value_done() {
    if (!stack_.empty() && stack_.back().kind == Frame::Kind::Record && !stack_.back().object) ++stack_.back().count;
    return true;
  }

  // A scalar where a record is expected: the document reader's refusal.
  static std::string record_refusal(const RecordType* type, const Json& value) {
    if (type == &kSegment) return read_transcript_segment(value).error();
    if (type == &kItem) return read_action_item(value).error();
    return read_session(value).error();
  }

  template <class V>
  bool scalar(const V& v) {
    const Slot s = slot();
    switch (s.kind) {
      case Slot::Kind::Skip: break;
      case Slot::Kind::Record: fail(record_refusal(s.record, Json(v))); break;
      case Slot::Kind::Text:
        if constexpr (std::is_same_v<V, std::string>) {
          static_cast<std::vector<std::string>*>(s.list->target)->push_back(v);
        } else {
          fail(jr::read_string(Json(v)).error());
        }
        break;
      case Slot::Kind::Field: take(s.field, v); break;
    }
    return value_done();
  }

  // Strings and nulls are taken here (copied, so the parser keeps its buffer);
  // numbers and every refusal go through the document reader's own rules.
  template <class V>
  void take(const Target& target, const V& v) {
    if constexpr (std::is_same_v<V, std::string>) {
      if (auto* field = std::get_if<std::string*>(&target)) {
        (*field)->assign(v);
        return;
      }
      if (auto* field = std::get_if<std::optional<std::string>*>(&target)) {
        (*field)->emplace(v);
        return;
      }
    } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
      const bool absent = std::visit(
          [](auto* field) {
            if constexpr (requires { field->reset(); }) {
              field->reset();
              return true;
            } else {
              return false;
            }
          },
          target);
      if (absent) return;
    } else if constexpr (std::is_arithmetic_v<V>) {
      const Json value(v);
      if (std::holds_alternative<std::optional<float>*>(target)) {
        auto read = read_optional_f32(value);
        if (!read) return fail(std::move(read.error()));
        **std::get_if<std::optional<float>*>(&target) = *read;
        return;
      }
      const bool stored = std::visit(
          [&](auto* field) {
            using F = std::remove_pointer_t<decltype(field)>;
            if constexpr (std::is_same_v<F, uint64_t>) {
              auto read = jr::read_int<uint64_t>(value);
              if (read) *field = *read;
              else fail(std::move(read.error()));
              return true;
            } else if constexpr (kIsOptionalInt<F>) {
              auto read = jr::read_int<typename F::value_type>(value);
              if (read) *field = *read;
              else fail(std::move(read.error()));
              return true;
            } else {
              return false;
            }
          },
          target);
      if (stored) return;
      return fail(dom_read(target, value));
    }
    fail(dom_read(target, Json(v)));
  }

  bool open(bool object) {
    const Slot s = slot();
    Frame frame;
    frame.object = object;
    const auto record = [&](const RecordType& type, void* target) {
      frame.kind = Frame::Kind::Record;
      frame.type = &type;
      frame.target = target;
    };
    const auto list = [&](Frame::Kind kind, void* target) {
      if (object) return false;
      frame.kind = kind;
      frame.target = target;
      return true;
    };
    switch (s.kind) {
      case Slot::Kind::Skip: break;
      case Slot::Kind::Record:
        if (!s.list) record(kSession, &out_);
        else if (s.record == &kSegment) record(kSegment, &segments_.emplace_back());
        else record(kItem, &static_cast<std::vector<AiActionItem>*>(s.list->target)->emplace_back());
        break;
      case Slot::Kind::Text: fail(jr::read_string(object ? Json::object() : Json::array()).error()); break;
      case Slot::Kind::Field: {
        bool taken = false;
        if (auto* f = std::get_if<std::vector<std::string>*>(&s.field)) taken = list(Frame::Kind::Texts, *f);
        else if (auto* f = std::get_if<std::vector<AiTranscriptSegment>*>(&s.field)) {
          // Gathered in the reused room, from the room's present end on.
          taken = list(Frame::Kind::Segments, *f);
          frame.count = segments_.size();
        }
        else if (auto* f = std::get_if<std::vector<AiActionItem>*>(&s.field)) taken = list(Frame::Kind::Items, *f);
        else if (auto* f = std::get_if<std::optional<AiSummary>*>(&s.field)) {
          record(kSummary, &(*f)->emplace());
          taken = true;
        }
        if (!taken) fail(dom_read(s.field, object ? Json::object() : Json::array()));
        break;
      }
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    Frame& top = stack_.back();
    if (top.kind == Frame::Kind::Record && !failed_) {
      const RecordType& type = *top.type;
      if (top.object) {
        // The first required field, in field order, that was not given.
        const uint32_t missing = type.required & ~top.seen;
        if (missing) fail(jr::missing_field(type.keys[std::countr_zero(missing)]));
      } else if (top.count < type.keys.size()) {
        fail(jr::invalid_length(top.count, fmt::format("struct {} with {} elements", type.name, type.keys.size())));
      } else if (top.count > type.keys.size()) {
        fail(jr::invalid_length(top.count, "fewer elements in array"));
      }
    }
    if (top.kind == Frame::Kind::Segments) {
      const auto first = segments_.begin() + static_cast<std::ptrdiff_t>(top.count);
      static_cast<std::vector<AiTranscriptSegment>*>(top.target)
          ->assign(std::make_move_iterator(first), std::make_move_iterator(segments_.end()));
      segments_.erase(first, segments_.end());
    }
    stack_.pop_back();
    return value_done();
  }

  AiMinutesSession& out_;
  std::vector<AiTranscriptSegment>& segments_;
  std::vector<Frame> stack_;
  bool failed_ = false;
  std::string record_error_;
};

// A byte iterator of this file's own. The JSON library's parser and lexer
// made for it are this file's alone, so the raised inlining limits this file
// is built with (see CMakeLists.txt) reach them: with the default ones the
// lexer's step over each byte stays a call, and a session file takes about
// two thirds longer to read.
struct Bytes {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  explicit Bytes(const char* at) : p(at) {}
  reference operator*() const { return *p; }
  Bytes& operator++() {
    ++p;
    return *this;
  }
  Bytes operator++(int) {
    Bytes before = *this;
    ++p;
    return before;
  }
  bool operator==(const Bytes&) const = default;
  difference_type operator-(const Bytes& other) const { return p - other.p; }

  const char* p;
};

Status parse_into(std::string_view text, SessionSax& sax) { return jr::sax_parse_strict<SessionSax, Bytes>(text, sax); }

}  // namespace

Result<AiMinutesSession> parse_session_text(std::string_view text, SessionReadRoom& room) {
  AiMinutesSession session;
  room.segments.clear();
  SessionSax sax(session, room.segments);
  auto parsed = parse_into(text, sax);
  room.segments.clear();  // what a failed reading left
  if (!parsed) return Err(std::move(parsed.error()));
  if (!sax.record_error().empty()) return Err(sax.record_error());
  return session;
}

Result<AiMinutesSession> parse_session_text(std::string_view text) {
  SessionReadRoom room;
  return parse_session_text(text, room);
}

}  // namespace dz::ai_minutes
