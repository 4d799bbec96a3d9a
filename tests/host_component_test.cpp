// The component as the host sees it: its one export, its services and their answers.
#include <dlfcn.h>

#include <cstdio>

#include "host_fixture.h"
#include "platform/sdk/component.h"
#include "platform/sdk/input.h"

using namespace host_test;

namespace {
using HostComponent = host_fixture;

// Checks what the component's shared library offers a host: its exported symbol, services, initial
// settings and the paths its decoder claims, and how loading treats a renamed or unsuitable
// library. The export test reads the library with nm and never loads it. The HostComponent tests
// get a host that the fixture has already loaded, while the load test builds its own.
TEST(HostComponentExports, OnlyTheEntryPoint) {
  std::string cmd = std::string("nm -D --defined-only ") + KELVO_COMPONENT;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    // The name follows the last space of an nm line. Without a space, npos + 1 wraps to 0 and the
    // whole line is kept.
    std::string name = l.substr(l.find_last_of(' ') + 1);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(names, std::vector<std::string>{"foobar2000_get_interface"});
}

TEST_F(HostComponent, ListsItsServices) {
  EXPECT_EQ(host->services<input_entry>().size(), 1u);
  EXPECT_EQ(host->services<filesystem>().size(), 1u);  // the host's own

  auto types = host->services<input_file_type>();
  ASSERT_EQ(types.size(), 2u);
  const char* expected[2][2] = {{"PSF Files", "*.PSF;*.MINIPSF"}, {"PSF2 Files", "*.PSF2;*.MINIPSF2"}};
  // Types are compared by position, so the order in which the host returns them matters here.
  for (size_t t = 0; t < 2; t++) {
    ASSERT_EQ(types[t]->get_count(), 1u);
    std::string name, mask;
    ASSERT_TRUE(types[t]->get_name(0, name));
    ASSERT_TRUE(types[t]->get_mask(0, mask));
    EXPECT_EQ(name, expected[t][0]);
    EXPECT_EQ(mask, expected[t][1]);
    EXPECT_TRUE(types[t]->is_associatable(0));
  }

  auto versions = host->services<componentversion>();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0]->get_component_name(), "Kelvo PSF Decoder");
  EXPECT_EQ(versions[0]->get_component_version(), "1.5");
  EXPECT_EQ(versions[0]->get_about_message(),
            "Uses the Kelvo library, which is released under the\nGNU General Public License.");
  EXPECT_EQ(versions[0]->get_file_name(), "foo_input_kelvo.so");

  EXPECT_TRUE(host->installation_problems().empty());
}

TEST_F(HostComponent, SettingsRegisteredWithInitialValues) {
  // Values are compared as stored bytes, low byte first: 170000 is 0x29810, so 10 98 02 00. The
  // editor placement starts with no data at all.
  struct {
    GUID guid;
    std::vector<uint8_t> initial;
  } cases[] = {{guid_play_forever, le32(0)},
               {guid_default_length, le32(170000)},
               {guid_default_fade, le32(10000)},
               {guid_editor_placement, {}}};
  for (const auto& c : cases) {
    cfg_var* var = host->find_setting(c.guid);
    // This must stop the test, because var is dereferenced next.
    ASSERT_NE(var, nullptr) << guid_to_text(c.guid);
    EXPECT_EQ(var->get_data(), c.initial) << guid_to_text(c.guid);
  }
}

TEST_F(HostComponent, DecoderClaimsPsfAndMinipsfInAnyCase) {
  auto entry = host->services<input_entry>().at(0);
  // The whole extension has to match, in any case: psf2lib and psf3 begin with a claimed extension
  // and are still refused.
  struct {
    const char* path;
    const char* extension;
    bool ours;
  } cases[] = {{"a.psf", "psf", true},         {"B.PSF", "PSF", true},
               {"c.MiniPsf", "MiniPsf", true}, {"d.minipsf", "minipsf", true},
               {"e.psf2", "psf2", true},       {"f.psflib", "psflib", false},
               {"g", "", false},               {"h.MiniPSF2", "MiniPSF2", true},
               {"i.psf2lib", "psf2lib", false}, {"j.psf3", "psf3", false}};
  for (const auto& c : cases) EXPECT_EQ(entry->is_our_path(c.path, c.extension), c.ours) << c.path;
  EXPECT_FALSE(entry->is_our_content_type("audio/x-psf"));
}

TEST_F(HostComponent, WrongFileNameIsReported) {
  // The same component installed under another name: a separate library to the loader.
  host.reset();
  std::string copy = dir.file("foo_input_other.so");
  write_file(copy, read_file(KELVO_COMPONENT));
  component_host other;
  std::string error;
  // A wrong file name does not prevent loading; it only shows up in installation_problems.
  ASSERT_TRUE(other.load(copy, &error)) << error;
  auto problems = other.installation_problems();
  ASSERT_EQ(problems.size(), 1u);
  // The message gives the name the file should have, while the version service below reports the
  // name it really has.
  EXPECT_NE(problems[0].find("foo_input_kelvo.so"), std::string::npos) << problems[0];
  auto versions = other.services<componentversion>();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0]->get_file_name(), "foo_input_other.so");
}

TEST(HostComponentLoad, RefusesLibrariesWithoutTheExport) {
  temp_dir dir;
  // Set before the host exists, so that its settings stay inside the temporary folder.
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  component_host host;
  std::string error;
  EXPECT_FALSE(host.load(dir.file("missing.so"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(host.load("libz.so.1", &error));  // a real library, but no component
  // For a library that loads but lacks the entry point, the error has to name the absent symbol.
  EXPECT_NE(error.find("foobar2000_get_interface"), std::string::npos) << error;
}
}  // namespace
