// Settings kept between host runs in one file under the user's config directory.
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "platform/core/settings_store.h"

using namespace host_test;

namespace {
// Follows settings from single values to the file and back. The store tests work on a path of
// their own; the host tests set XDG_CONFIG_HOME to a temporary folder, change values through one
// host, let it go out of scope and then read the file, a second process or a new host. Values are
// kept as raw little-endian bytes under a GUID, and data of the wrong form must leave the old
// value or no value.
TEST(PlatformSettings, PathFollowsXdgConfigHome) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied because a later setenv may invalidate the pointer that getenv returned.
  std::string keep_xdg = saved_xdg ? saved_xdg : "";
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(settings_store::default_path(), "/somewhere/config/kelvo/settings");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the convention says
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(settings_store::default_path(), "/home/someone/.config/kelvo/settings");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(settings_store::default_path(), "/home/someone/.config/kelvo/settings");
  if (saved_xdg) setenv("XDG_CONFIG_HOME", keep_xdg.c_str(), 1);
}

TEST(PlatformSettings, StoreRoundTripAndBadLines) {
  temp_dir dir;
  std::string path = dir.file("deep/er/settings");
  const GUID a = guid_default_length, b = guid_editor_placement;
  {
    settings_store s(path);
    ASSERT_TRUE(s.load(nullptr));  // missing: empty
    std::vector<uint8_t> out;
    EXPECT_FALSE(s.get(a, &out));
    s.set(a, {1, 2, 3, 4});
    s.set(b, std::vector<uint8_t>(44, 0xAB));
    std::string error;
    ASSERT_TRUE(s.save(&error)) << error;
    // The folders deep/er did not exist, so save has to create them, and it must leave no
    // temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
  {
    settings_store s(path);
    ASSERT_TRUE(s.load(nullptr));
    std::vector<uint8_t> out;
    ASSERT_TRUE(s.get(a, &out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4}));
    ASSERT_TRUE(s.get(b, &out));
    EXPECT_EQ(out, std::vector<uint8_t>(44, 0xAB));
    // Loading does not count as a change; only a set with different bytes does.
    EXPECT_FALSE(s.changed());
    s.set(a, {1, 2, 3, 4});  // same bytes: nothing to write
    EXPECT_FALSE(s.changed());
  }
  // Damaged lines are skipped, good ones still count.
  write_file(path, std::string("garbage\n{03A97779-C731-447D-94EF-1C80C9A0606B} 0A0B0C0D\n") +
                       "{BC3A4F79-54EF-4202-9B86-D81297DAC217} 0G\n{nope} 00\n" +
                       "{A18393A9-A816-4565-B4E2-F407DEDD937F} 012\n");
  settings_store s(path);
  ASSERT_TRUE(s.load(nullptr));
  std::vector<uint8_t> out;
  ASSERT_TRUE(s.get(a, &out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
  // 0G is not a hex byte and 012 has an odd number of digits. Such a value is dropped whole, so
  // the setting reads as absent rather than as a partial value.
  EXPECT_FALSE(s.get(b, &out));
  EXPECT_FALSE(s.get(guid_play_forever, &out));
}

TEST(PlatformSettings, ValuesLiveAcrossHostRuns) {
  temp_dir dir;
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  std::string settings = dir.file("config/kelvo/settings");
  std::string error;
  {
    // A run that changes nothing writes nothing.
    component_host host;
    ASSERT_TRUE(host.load(KELVO_COMPONENT, &error)) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(settings));
  {
    // The inner scope matters: the file is read only after this host has been destroyed, by which
    // time the changes have to be saved.
    component_host host;
    ASSERT_TRUE(host.load(KELVO_COMPONENT, &error)) << error;
    std::vector<uint8_t> v = le32(123000);
    host.find_setting(guid_default_length)->set_data(v.data(), v.size());
    window_placement w;
    w.left = 10, w.top = 20, w.right = 300, w.bottom = 200;
    // find_setting returns the base type, so the cast is valid only because this GUID belongs to a
    // window placement.
    static_cast<cfg_window_placement*>(host.find_setting(guid_editor_placement))->set(w);
  }
  ASSERT_TRUE(std::filesystem::exists(settings));
  std::string text = read_file(settings);
  // 123000 is 0x0001E078, and with the low byte first that is 78 E0 01 00.
  EXPECT_NE(text.find("{03A97779-C731-447D-94EF-1C80C9A0606B} 78E00100"), std::string::npos) << text;

  // The next run of the command-line host plays songs without a length for 123 s + 10 s.
  std::string song = dir.file("song.psf");
  write_file(song, make_psf(1, "[TAG]title=T"));
  // The variable is set for this one command, so the new process finds the settings through the
  // same path rule as the host above.
  std::string cmd = "XDG_CONFIG_HOME='" + dir.file("config") + "' " + KELVO_APP + " info --json '" + song + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the program and returns its status; the output has been read to the end
  // before that.
  ASSERT_EQ(pclose(p), 0) << out;
  auto j = nlohmann::json::parse(out);
  EXPECT_DOUBLE_EQ(j.at(0).at("duration").get<double>(), 133.0);

  {
    component_host host;
    ASSERT_TRUE(host.load(KELVO_COMPONENT, &error)) << error;
    EXPECT_EQ(host.find_setting(guid_default_length)->get_data(), le32(123000));
    window_placement w;
    ASSERT_TRUE(static_cast<cfg_window_placement*>(host.find_setting(guid_editor_placement))->get(&w));
    EXPECT_EQ(w.left, 10);
    EXPECT_EQ(w.bottom, 200);
    std::vector<uint8_t> v = le32(170000);
    host.find_setting(guid_default_length)->set_data(v.data(), v.size());
    static_cast<cfg_window_placement*>(host.find_setting(guid_editor_placement))->clear();
  }
  text = read_file(settings);
  // 170000 is 0x00029810, stored as 10 98 02 00. The cleared placement must vanish from the file,
  // not stay as an empty entry.
  EXPECT_NE(text.find("{03A97779-C731-447D-94EF-1C80C9A0606B} 10980200"), std::string::npos) << text;
  EXPECT_EQ(text.find("{BC3A4F79"), std::string::npos) << text;
}

TEST(PlatformSettings, SettingValuesAndMalformedData) {
  cfg_int_t<int32_t> value({1, 2, 3, {4}}, -5);
  EXPECT_EQ(value.get_data(), le32(-5));
  std::vector<uint8_t> three = {1, 2, 3};
  value.set_data(three.data(), three.size());  // wrong size: ignored
  EXPECT_EQ(int32_t(value), -5);
  // The lowest value has only its top bit set, so it shows that the sign survives the way through
  // bytes.
  std::vector<uint8_t> v = le32(INT32_MIN);
  value.set_data(v.data(), v.size());
  EXPECT_EQ(int32_t(value), INT32_MIN);

  cfg_window_placement placement({5, 6, 7, {8}});
  // A placement that was never set has no bytes at all, which keeps it apart from one whose fields
  // are all zero.
  EXPECT_TRUE(placement.get_data().empty());
  std::vector<uint8_t> bad(44, 0);  // its length field must say 44
  placement.set_data(bad.data(), bad.size());
  window_placement w;
  EXPECT_FALSE(placement.get(&w));
  w.show_cmd = 1;
  w.min_x = -1;
  w.right = 640;
  placement.set(w);
  std::vector<uint8_t> data = placement.get_data();
  ASSERT_EQ(data.size(), 44u);
  // The record is 44 bytes and starts with its own length. The checks at 12 and 36 pin the places
  // of min_x and right, since a moved field would make saved files unreadable.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4), le32(44));
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 12, data.begin() + 16), le32(-1));
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 36, data.begin() + 40), le32(640));
  // Another GUID on purpose: the bytes hold only the value, so any placement setting can take
  // them.
  cfg_window_placement copy({9, 9, 9, {9}});
  copy.set_data(data.data(), data.size());
  window_placement back;
  ASSERT_TRUE(copy.get(&back));
  EXPECT_EQ(back.min_x, -1);
  EXPECT_EQ(back.right, 640);
  EXPECT_EQ(back.show_cmd, 1u);
}
}  // namespace
