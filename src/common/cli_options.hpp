#pragma once
// Declarative option tables of a command line: one row per option, holding
// what the help says of it and how its value is applied. The one table drives
// both the scan of the arguments and the help text, so the two cannot drift.
//
// The scan: options are recognised by their exact text (no short forms, no
// "=value", no grouping); a value option takes the next argument whatever it
// is (a value may begin with "--") and has none when it is the last argument;
// a later occurrence applies over an earlier one; anything else fails with
// "unknown argument: {}".
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace dz::cli {

// What the help says of one option.
struct OptionDoc {
  std::string_view name;             // "--target"
  std::string_view value_name = {};  // "NAME"; empty for a flag
  std::string_view meaning = {};     // what it does
  std::string_view values = {};      // the value forms, or the set of values
  std::string_view default_text = {};  // what holds without it (and with a missing value)
  bool required = false;
  bool repeatable = false;

  bool takes_value() const { return !value_name.empty(); }
};

// One row of a table for the options record `Options`: `apply` gets the
// value (nothing for a flag, or for a value option that was the last
// argument); an error ends the scan with its text.
template <class Options>
struct Option {
  OptionDoc doc;
  Status (*apply)(Options&, std::optional<std::string_view> value);
};

// Reads `args` into `into` by the table.
template <class Options>
Status scan_options(std::span<const std::string> args, std::span<const Option<Options>> table, Options& into);

// The rows' docs, in table order.
template <class Options>
std::vector<OptionDoc> docs_of(std::span<const Option<Options>> table);

// Whether "--help" or "-h" stands where an option would (not as the value of
// a value option the table names); arguments the table does not name are
// stepped over one by one.
bool asks_for_help(std::span<const std::string> args, std::span<const OptionDoc> options);

// "--firmware FILE [--target NAME] [--parallel] [--set KEY=VALUE]...": the
// required options first, then the others in brackets, in table order.
std::string synopsis(std::span<const OptionDoc> options);

// The help's option list: per option a line with its name, value and
// meaning, then its values and its default, each on a line of its own.
std::vector<std::string> option_help_lines(std::span<const OptionDoc> options);

// Row helpers: a text value stored as it is (a missing value clears it, so
// that it counts as not given), and a flag set to true.
template <class T>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
};

template <auto Member>
Status store_text(typename MemberOf<decltype(Member)>::Class& into, std::optional<std::string_view> value) {
  if (value) into.*Member = std::string(*value);
  else (into.*Member).reset();
  return {};
}

template <auto Member>
Status set_flag(typename MemberOf<decltype(Member)>::Class& into, std::optional<std::string_view>) {
  into.*Member = true;
  return {};
}

// "unknown argument: {}"
std::string unknown_argument(std::string_view argument);

template <class Options>
Status scan_options(std::span<const std::string> args, std::span<const Option<Options>> table, Options& into) {
  for (size_t i = 0; i < args.size();) {
    const Option<Options>* row = nullptr;
    for (const auto& candidate : table) {
      if (candidate.doc.name == args[i]) {
        row = &candidate;
        break;
      }
    }
    if (!row) return Err(unknown_argument(args[i]));
    const bool takes_value = row->doc.takes_value();
    std::optional<std::string_view> value;
    if (takes_value && i + 1 < args.size()) value = args[i + 1];
    if (auto applied = row->apply(into, value); !applied) return applied;
    i += takes_value ? 2 : 1;
  }
  return {};
}

template <class Options>
std::vector<OptionDoc> docs_of(std::span<const Option<Options>> table) {
  std::vector<OptionDoc> docs;
  for (const auto& row : table) docs.push_back(row.doc);
  return docs;
}

}  // namespace dz::cli
