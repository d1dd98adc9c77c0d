// The option table's scan rules, its help request and its help text.
#include <gtest/gtest.h>

#include <array>

#include "common/cli_options.hpp"

namespace dz::cli {
namespace {

struct Options {
  std::optional<std::string> path, gesture;
  bool force = false;
  int sets = 0;
};

// Rows fill OptionDoc by position: name, value name, meaning, values, default, required,
// repeatable. The empty value name makes "--force" a flag, and the last true makes "--set"
// repeatable.
const std::array<Option<Options>, 4> kTable{{
    {{"--device-path", "PATH", "the interface", {}, "a search"}, &store_text<&Options::path>},
    {{"--gesture", "NAME", "a gesture", "home, back"}, &store_text<&Options::gesture>},
    {{"--force", {}, "skip the check"}, &set_flag<&Options::force>},
    {{"--set", "KEY=VALUE", "one setting", {}, {}, false, true},
     [](Options& o, std::optional<std::string_view> v) -> Status {
       // A missing value reaches apply as nullopt. Returning an error here ends the scan, and the
       // caller gets this text unchanged.
       if (!v) return Err("--set requires key=value");
       ++o.sets;
       return {};
     }},
}};

using Args = std::vector<std::string>;

TEST(CliOptions, ValuesFlagsRepeatsAndUnknowns) {
  Options o;
  // A value beginning with "--" is still a value; the last occurrence wins.
  ASSERT_TRUE(scan_options<Options>(Args{"--gesture", "--force", "--device-path", "a", "--device-path", "b"}, kTable, o));
  // The scan moves two arguments at a time here: "--gesture" takes "--force" as its value, so the
  // flag's row is never applied, and "b" is stored over "a".
  EXPECT_EQ(o.gesture, "--force");
  EXPECT_FALSE(o.force);
  EXPECT_EQ(o.path, "b");
  // A value option as the last argument counts as not given.
  ASSERT_TRUE(scan_options<Options>(Args{"--device-path"}, kTable, o));
  // The record still held "b" from the scan before, so this shows that store_text clears a field
  // when the value is missing, not merely that it leaves it alone.
  EXPECT_EQ(o.path, std::nullopt);
  // Names are compared whole, so "--device-path=x" matches no row. Rows applied before the error
  // are not undone: "--force" has already set its flag.
  EXPECT_EQ(scan_options<Options>(Args{"--force", "--device-path=x"}, kTable, o).error(),
            "unknown argument: --device-path=x");
  EXPECT_EQ(scan_options<Options>(Args{"--FORCE"}, kTable, o).error(), "unknown argument: --FORCE");
  EXPECT_EQ(scan_options<Options>(Args{"--set"}, kTable, o).error(), "--set requires key=value");
}

TEST(CliOptions, HelpIsAskedOnlyWhereAnOptionStands) {
  // "--bogus" is not in the table and is passed over by itself, which leaves "-h" in an option's
  // place. In "--device-path p --help" the value is skipped along with its option.
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--force", "--help"}, Args{"--bogus", "-h"},
                           Args{"--device-path", "p", "--help"}}) {
    EXPECT_TRUE(asks_for_help(args, docs_of<Options>(kTable))) << args.back();
  }
  // As a value it is the value.
  for (const Args& args : {Args{}, Args{"--gesture", "--help"}, Args{"--device-path", "-h"}, Args{"--HELP"}}) {
    EXPECT_FALSE(asks_for_help(args, docs_of<Options>(kTable)));
  }
}

TEST(CliOptions, SynopsisAndHelpLinesComeFromTheTable) {
  std::vector<OptionDoc> docs = docs_of<Options>(kTable);
  // The table has no required option, so one is added to the docs alone; synopsis and
  // option_help_lines need no apply function.
  docs.insert(docs.begin(), OptionDoc{"--firmware", "FILE", "the file", ".fw or .bin", {}, true});
  EXPECT_EQ(synopsis(docs), "--firmware FILE [--device-path PATH] [--gesture NAME] [--force] [--set KEY=VALUE]...");
  EXPECT_EQ(option_help_lines(docs), (std::vector<std::string>{
                                         "  --firmware FILE     the file (required)",
                                         "                      FILE: .fw or .bin",
                                         "  --device-path PATH  the interface",
                                         "                      default: a search",
                                         "  --gesture NAME      a gesture",
                                         "                      NAME: home, back",
                                         "  --force             skip the check",
                                         "  --set KEY=VALUE     one setting (may be given more than once)",
                                     }));
  // Long texts wrap within 100 columns, under their own column.
  const OptionDoc wide{"--x", "X", std::string_view("word word word word word word word word word word word word word "
                                                    "word word word word word word word word word word word")};
  // The head "--x X" has 5 characters, so text starts at column 9 on both lines. Each word adds 4
  // characters and a blank between words, so 18 words end at 98 and a 19th would reach 103, past
  // the limit.
  const auto wrapped = option_help_lines(std::span<const OptionDoc>(&wide, 1));
  ASSERT_EQ(wrapped.size(), 2u);
  EXPECT_LE(wrapped[0].size(), 100u);
  EXPECT_TRUE(wrapped[1].starts_with(std::string(9, ' ') + "word")) << wrapped[1];
}

}  // namespace
}  // namespace dz::cli
