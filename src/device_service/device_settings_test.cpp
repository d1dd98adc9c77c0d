/*
 * Checks the path of a settings change from JSON to the wire and back. read_settings_patch turns
 * JSON into a DeviceSettingsPatch, settings_write_list turns that into named TLV records, and
 * decode_setting_value and to_json cover the way back from device bytes to JSON. TimecodeBlock is
 * checked on its own because several fields share its five bytes. Error texts, record bytes and
 * member order are compared literally, so a change to wording or layout fails here.
 */
#include "device_service/device_settings.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "common/json_read.hpp"

namespace dz::device_service {
namespace {

// The parse result is dereferenced without a check, so the text passed in must be valid JSON.
Json parse(std::string_view text) { return *json_read::parse_strict(text); }

// Folds success and failure into one string so that a table of cases needs a single comparison. A
// patch accepted by mistake shows up as "ok" against the expected error text.
std::string patch_error(std::string_view json) {
  auto patch = read_settings_patch(parse(json));
  return patch ? std::string("ok") : patch.error();
}

TEST(SettingsPatchReader, ObjectSetsOnlyKnownNonNullMembers) {
  // Null counts as not given, and names are matched by case, so "Gain" is as unknown as "other".
  // What remains is gain = -3.
  auto patch = read_settings_patch(parse(R"({"aiMode": null, "gain": -3, "Gain": 5, "other": "x"})"));
  ASSERT_TRUE(patch);
  DeviceSettingsPatch expected;
  expected.gain = -3;
  EXPECT_EQ(*patch, expected);

  // A patch that names no setting is a success with nothing to write, not an error.
  auto unrelated = read_settings_patch(parse(R"({"foo": 1, "bar": [true]})"));
  ASSERT_TRUE(unrelated);
  EXPECT_EQ(*unrelated, DeviceSettingsPatch{});
  EXPECT_TRUE(settings_write_list(*unrelated).empty());
}

// A page's patch with 200,000 members that name no setting costs about what a
// list of as many values does: seconds at most, even on a loaded machine.
TEST(SettingsPatchReader, WidePatchIsReadInLinearTime) {
  constexpr int kMembers = 200'000;
  std::string text = "{";
  // The names count down from x200000 to x1, so no two are equal and none can be dropped as a
  // duplicate.
  for (int i = 0; i < kMembers; ++i) text += "\"x" + std::to_string(kMembers - i) + "\":0,";
  // The one known member comes after the 200,000 others and before one more unknown name, so the
  // reader must get through the whole object to find it.
  text += R"("gain": -3, "zzz": 1})";
  const Json object = parse(text);
  // The clock starts after parsing, so the bound covers the reader alone. Work that grew with the
  // square of the member count would be on the order of 4 * 10^10 steps.
  const auto start = std::chrono::steady_clock::now();
  auto patch = read_settings_patch(object);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_TRUE(patch) << patch.error();
  DeviceSettingsPatch expected;
  expected.gain = -3;
  EXPECT_EQ(*patch, expected);
}

TEST(SettingsPatchReader, RefusalsCarryTheReaderTexts) {
  // A number of the right kind but out of range is an "invalid value", such as 256 for u8 or 128
  // for i8, each one past the limit. Another JSON kind is an "invalid type", and 1.5 for an
  // integer counts as that too.
  const std::pair<const char*, const char*> cases[] = {
      {R"("x")", R"(invalid type: string "x", expected struct DeviceSettingsPatch)"},
      {"7", "invalid type: integer `7`, expected struct DeviceSettingsPatch"},
      {R"({"noiseReduction": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"noiseReduction": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"gain": 128})", "invalid value: integer `128`, expected i8"},
      {R"({"gain": 1.5})", "invalid type: floating point `1.5`, expected i8"},
      {R"({"muted": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"rxMonitorGain": 3})", "invalid type: integer `3`, expected a sequence"},
      {R"({"rxMonitorGain": [1, -200]})", "invalid value: integer `-200`, expected i8"},
      // The first wrong member by name order is reported.
      {R"({"vibration": 2, "gain": "loud"})", R"(invalid type: string "loud", expected i8)"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(patch_error(json), text) << json;
}

TEST(SettingsPatchReader, ArrayFormNeedsExactlyTwentySixElements) {
  Json array = Json::array();
  for (int i = 0; i < 26; ++i) array.push_back(nullptr);
  // In the array form the position picks the member: 2 is gain, 20 is rxMonitorGain and 25 is
  // timecodeRunning. The nulls elsewhere leave their members unset.
  array[2] = -4;
  array[20] = Json::array({1, -2});
  array[25] = true;
  auto patch = read_settings_patch(array);
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->gain, -4);
  EXPECT_EQ(patch->rxMonitorGain, (std::vector<int8_t>{1, -2}));
  EXPECT_EQ(patch->timecodeRunning, true);
  EXPECT_FALSE(patch->aiMode);

  Json short_array = array;
  short_array.erase(25);
  EXPECT_EQ(read_settings_patch(short_array).error(),
            "invalid length 25, expected struct DeviceSettingsPatch with 26 elements");
  Json long_array = array;
  long_array.push_back(nullptr);
  EXPECT_EQ(read_settings_patch(long_array).error(), "invalid length 27, expected fewer elements in array");
  // Element errors are met before the length is judged.
  short_array[0] = 1;
  EXPECT_EQ(read_settings_patch(short_array).error(), "invalid type: integer `1`, expected a boolean");
}

// Reduces a write list to its names so that the order can be compared in one step.
std::vector<std::string> names(const std::vector<SettingWriteEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(SettingsWriteList, TableOrderWithTimecodeLast) {
  DeviceSettingsPatch patch;
  patch.timecodeRunning = true;
  patch.muted = false;
  patch.aiMode = true;
  patch.gain = -3;
  patch.rxMonitorGain = std::vector<int8_t>{-6, 3};
  const auto list = settings_write_list(patch);
  // The order comes from the settings table, not from the assignments above, and timecodeRunning
  // is written under the name "timecode".
  EXPECT_EQ(names(list), (std::vector<std::string>{"aiMode", "gain", "muted", "rxMonitorGain", "timecode"}));
  // A record is the type with its low byte first, one length byte, then the value. Signed values
  // are two's complement, so gain -3 becomes 0xFD and the list {-6, 3} becomes FA 03.
  EXPECT_EQ(list[0].tlv, (std::vector<uint8_t>{0x20, 0x00, 0x01, 0x01}));
  EXPECT_EQ(list[1].tlv, (std::vector<uint8_t>{0x22, 0x00, 0x01, 0xFD}));
  EXPECT_EQ(list[2].tlv, (std::vector<uint8_t>{0x23, 0x00, 0x01, 0x00}));
  EXPECT_EQ(list[3].tlv, (std::vector<uint8_t>{0x52, 0x00, 0x02, 0xFA, 0x03}));
  // Setting the running flag sends the whole five-byte block: output FF for unset, running 1, mode
  // 0 and fps 1E 00, which is 30.
  EXPECT_EQ(list[4].tlv, (std::vector<uint8_t>{0x40, 0x00, 0x05, 0xFF, 0x01, 0x00, 0x1E, 0x00}));

  DeviceSettingsPatch empty_list;
  // An empty list differs from an unset one: it still yields an entry, whose record has length 0.
  empty_list.rxMonitorGain = std::vector<int8_t>{};
  EXPECT_EQ(settings_write_list(empty_list)[0].tlv, (std::vector<uint8_t>{0x52, 0x00, 0x00}));
}

TEST(TimecodeBlock, EncodesUnsetFieldsAsFf) {
  using B = std::array<uint8_t, 5>;
  // Starting the timecode also fills in mode 0 and 30 fps. Stopping it, or setting just the
  // output, leaves those bytes at FF.
  EXPECT_EQ(TimecodeBlock::encode(std::nullopt, true), (B{0xFF, 0x01, 0x00, 0x1E, 0x00}));
  EXPECT_EQ(TimecodeBlock::encode(2, std::nullopt), (B{0x02, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(TimecodeBlock::encode(std::nullopt, false), (B{0xFF, 0x00, 0xFF, 0xFF, 0xFF}));
}

TEST(TimecodeBlock, DecodesWhatTheLengthAllows) {
  // The fps takes two bytes, low byte first. With four bytes present its high half is missing, so
  // it stays unset although 0x1E has arrived.
  const uint8_t four[] = {1, 1, 2, 0x1E};
  auto block = TimecodeBlock::decode(four);
  EXPECT_EQ(block.output, 1);
  EXPECT_EQ(block.running, true);
  EXPECT_EQ(block.mode, 2);
  EXPECT_FALSE(block.fps);
  const uint8_t five[] = {0, 0, 0, 0x19, 0x00};
  EXPECT_EQ(TimecodeBlock::decode(five).fps, 25);
  EXPECT_FALSE(TimecodeBlock::decode({}).output);
}

TEST(SettingValueDecoding, EmptyValueIsNullExceptForTheList) {
  // Starts out set, so the test proves that an empty value clears the field and does not merely
  // leave it alone.
  std::optional<bool> flag = true;
  decode_setting_value({}, flag);
  EXPECT_FALSE(flag);
  std::optional<int8_t> gain;
  // A one-byte setting uses the first byte and ignores the rest: 0xFE is -2, and 0x05 has no
  // effect.
  const uint8_t minus_two[] = {0xFE, 0x05};
  decode_setting_value(minus_two, gain);
  EXPECT_EQ(gain, -2);
  std::optional<std::vector<int8_t>> list;
  decode_setting_value({}, list);
  // An unset optional never equals a plain value, so this also proves that the list is set.
  EXPECT_EQ(list, std::vector<int8_t>{});
}

TEST(DeviceSettingsWriter, AllMembersInOrderWithNulls) {
  DeviceSettings settings;
  settings.target = 2;
  for (const auto& row : SettingIdTable) settings.unsupported.emplace_back(row.key);
  const Json json = to_json(settings);
  std::vector<std::string> keys;
  for (const auto& [key, _] : json.items()) keys.push_back(key);
  std::vector<std::string> expected{"target", "supported", "unsupported"};
  // The expected order is built from SettingIdTable, so a row added there must appear in the JSON
  // at the same place.
  for (const auto& row : SettingIdTable) expected.emplace_back(row.key);
  expected.insert(expected.end(), {"timecodeMode", "timecodeFps"});
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(json["unsupported"].size(), 26u);
  // Index 3 is the first setting, after target, supported and unsupported. Unset members must be
  // present as null, not left out.
  for (size_t i = 3; i < keys.size(); ++i) EXPECT_TRUE(json[keys[i]].is_null()) << keys[i];

  settings.values.gain = -3;
  settings.values.rxMonitorGain = std::vector<int8_t>{};
  settings.values.muted = true;
  settings.timecodeFps = 30;
  const Json set = to_json(settings);
  EXPECT_EQ(set["gain"], -3);
  // An empty list is written as [], which keeps it distinct from the null of an unset one.
  EXPECT_EQ(set["rxMonitorGain"], Json::array());
  EXPECT_EQ(set["muted"], true);
  EXPECT_EQ(set["timecodeFps"], 30);
}

}  // namespace
}  // namespace dz::device_service
