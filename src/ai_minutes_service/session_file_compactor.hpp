#pragma once
// The compact answer text of a session file straight from the file's text,
// without reading the record: the files the program writes hold every key in
// the writer's order and every string and number in the writer's own form,
// so the compact text of such a file is the file with its white space left
// out. One pass checks that form while it copies; a file in any other form
// (keys in another order or missing, an escape or a number the writer would
// write otherwise, any fault) is left to the record readers, which give the
// same answer or the file's error.
#include <optional>
#include <string>
#include <string_view>

namespace dz::ai_minutes {

// What a listing needs of a session besides its text: whether it names work
// to recover, and its place in the order. Each as the file holds it.
struct SessionFacts {
  std::string id;
  std::string source;
  std::string status;
  std::string updatedAt;
};

// The compact text (as session_compact_text of the file's record) into
// `out`, replacing what it held, and the facts; false when the file is not
// in the writer's form (`out` and `facts` then hold nothing of use).
bool compact_session_file(std::string_view file_text, std::string& out, SessionFacts& facts);
// The same, appended to `out`, which must have room for the whole file text
// beyond what it holds; on false `out` is as it was.
bool append_compact_session_file(std::string_view file_text, std::string& out, SessionFacts& facts);

// The "updatedAt" that the end of a text in the writer's form names, found
// from the end without reading the rest: a listing orders its sessions by it
// before it copies them. Only a guess: the copy's facts tell the value.
std::optional<std::string_view> updated_at_at_end(std::string_view file_text);

}  // namespace dz::ai_minutes
