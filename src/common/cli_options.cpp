/*
 * Turns option tables into help text and finds help requests among the arguments. head_of gives an
 * option's name with its value name; the synopsis and the help list both build on it, so they show
 * an option alike. The help list measures these heads first, then passes each text to add_wrapped,
 * which appends the finished lines.
 */
#include "common/cli_options.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace dz::cli {

namespace {

// The result points into the caller's table and lives no longer than it; nullptr means that no row
// has the name.
const OptionDoc* find_doc(std::span<const OptionDoc> options, std::string_view name) {
  for (const auto& doc : options) {
    if (doc.name == name) return &doc;
  }
  return nullptr;
}

std::string head_of(const OptionDoc& doc) {
  return doc.takes_value() ? fmt::format("{} {}", doc.name, doc.value_name) : std::string(doc.name);
}

// The help's lines stay within this many columns where their words allow.
constexpr size_t kHelpWidth = 100;

// `first` then the text's words, wrapped: later lines begin with `indent`.
void add_wrapped(std::vector<std::string>& lines, std::string first, const std::string& indent, std::string_view text) {
  std::string line = std::move(first);
  // Tells a line holding only its lead from one with text. The first word is placed without a
  // width check, so a word too long for the limit gets an overlong line rather than an endless run
  // of empty ones.
  bool line_has_word = false;
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    if (line_has_word && line.size() + 1 + word.size() > kHelpWidth) {
      lines.push_back(std::move(line));
      line = indent;
      line_has_word = false;
    }
    if (line_has_word) line += ' ';
    line += word;
    line_has_word = true;
  }
  lines.push_back(std::move(line));
}

}  // namespace

std::string unknown_argument(std::string_view argument) { return fmt::format("unknown argument: {}", argument); }

bool asks_for_help(std::span<const std::string> args, std::span<const OptionDoc> options) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return true;
    // Stepping over the value keeps "--help" after a value option from counting as a request. An
    // unknown argument is stepped over alone, since nothing tells whether it takes a value.
    if (const OptionDoc* doc = find_doc(options, args[i]); doc && doc->takes_value()) ++i;  // its value
  }
  return false;
}

std::string synopsis(std::span<const OptionDoc> options) {
  std::string out;
  auto add = [&out](std::string part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  for (const auto& doc : options) {
    if (doc.required) add(head_of(doc));
  }
  for (const auto& doc : options) {
    if (!doc.required) add(fmt::format("[{}]{}", head_of(doc), doc.repeatable ? "..." : ""));
  }
  return out;
}

std::vector<std::string> option_help_lines(std::span<const OptionDoc> options) {
  size_t width = 0;
  for (const auto& doc : options) width = std::max(width, head_of(doc).size());
  width += 2;
  // Meanings start after two leading blanks and the padded head. With "--device-path PATH" as the
  // longest head, 18 characters, width is 20 and the indent 22.
  const std::string indent(width + 2, ' ');
  std::vector<std::string> lines;
  for (const auto& doc : options) {
    std::string meaning(doc.meaning);
    if (doc.required) meaning += " (required)";
    if (doc.repeatable) meaning += " (may be given more than once)";
    add_wrapped(lines, fmt::format("  {:<{}}", head_of(doc), width), indent, meaning);
    if (!doc.values.empty()) {
      // A row without a value name can still list values, so it gets a general label.
      const std::string_view label = doc.value_name.empty() ? "values" : doc.value_name;
      add_wrapped(lines, fmt::format("{}{}: ", indent, label), indent + "  ", doc.values);
    }
    if (!doc.default_text.empty()) add_wrapped(lines, indent + "default: ", indent + "  ", doc.default_text);
  }
  return lines;
}

}  // namespace dz::cli
