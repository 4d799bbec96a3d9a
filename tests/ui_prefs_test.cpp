// The preferences page through the host: its registration, its resource, and the user's
// clicks and typing followed by Apply and Reset.
#include <cstring>

#include "platform/core/preferences_host.h"
#include "ui_fixture.h"

namespace {
using namespace ui_test;
using host_test::guid_default_fade;
using host_test::guid_default_length;
using host_test::guid_play_forever;

class PrefsPage : public ui_fixture {
 protected:
  void SetUp() override {
    ui_fixture::SetUp();
    page = preferences_page_find(page_guid);
    ASSERT_TRUE(page);
    prefs = std::make_unique<preferences_window>(page);
    w = prefs->page_window();
    ASSERT_NE(w, nullptr);
  }
  void TearDown() override {
    prefs.reset();
    page.release();  // before the component goes
    ui_fixture::TearDown();
  }
  std::string text(int id) {
    std::string t;
    EXPECT_TRUE(w->get_item_text(id, t));
    return t;
  }

  service_ptr_t<preferences_page_v3> page;
  std::unique_ptr<preferences_window> prefs;
  host_window* w = nullptr;
};

TEST_F(PrefsPage, PageIsRegisteredWithItsNameGuidsAndPriority) {
  EXPECT_STREQ(page->get_name(), "Kelvo PSF Decoder");
  EXPECT_EQ(guid_to_text(page->get_guid()), "{05C803D9-B615-48F9-9B22-73C30052C0D8}");
  EXPECT_EQ(guid_to_text(page->get_parent_guid()), "{FC01B529-4BD7-47CD-BAF7-2FB632F0DBB6}");
  EXPECT_EQ(page->get_sort_priority(), 0.0);
  std::string url;
  EXPECT_TRUE(page->get_help_url(url));
  EXPECT_EQ(url, preferences_page_v3::preferences_page_default_help_url("Kelvo PSF Decoder", page->get_guid()));
}

TEST_F(PrefsPage, WindowIsMadeFromResource101) {
  const dialog_resource& r = w->resource();
  EXPECT_EQ(r.id, 101);
  EXPECT_TRUE(r.style & WS_CHILD);
  EXPECT_FALSE(r.style & WS_CAPTION);
  EXPECT_EQ(r.cx, 287);
  EXPECT_EQ(r.cy, 164);
  EXPECT_STREQ(r.font, "Tahoma");
  EXPECT_EQ(r.font_points, 8);
  const expected_control table[] = {
      {control_class::button, BS_GROUPBOX, IDC_STATIC, "Length", 7, 7, 131, 64},
      {control_class::button, BS_AUTOCHECKBOX, 1000, "Force all songs to play indefinitely", 14, 19, 121, 10},
      {control_class::label, SS_RIGHT, IDC_STATIC, "Default length is:", 10, 36, 58, 8},
      {control_class::edit, 0, 1001, "", 72, 34, 47, 12},
      {control_class::label, SS_LEFT, IDC_STATIC, "m:s", 121, 36, 12, 8},
      {control_class::label, SS_RIGHT, IDC_STATIC, "Fade out for:", 14, 52, 54, 8},
      {control_class::edit, 0, 1002, "", 72, 50, 47, 12},
      {control_class::label, SS_LEFT, IDC_STATIC, "m:s", 121, 52, 12, 8},
  };
  expect_controls(r, table);
}

TEST_F(PrefsPage, FreshPageShowsTheInitialSettingsAndNoChange) {
  EXPECT_EQ(w->get_check(IDC_INDEFINITE), BST_UNCHECKED);
  EXPECT_EQ(text(IDC_DLENGTH), "2:50");
  EXPECT_EQ(text(IDC_DFADE), "10");
  EXPECT_EQ(prefs->state(), preferences_state_resettable);
}

TEST_F(PrefsPage, AcceptedTextIsAChangeAndApplyStoresIt) {
  w->type_text(IDC_DLENGTH, "3:00");
  EXPECT_TRUE(prefs->changed());
  EXPECT_EQ(setting(guid_default_length), 170000);  // nothing stored before Apply
  prefs->apply();
  EXPECT_EQ(setting(guid_default_length), 180000);
  EXPECT_EQ(text(IDC_DLENGTH), "3:00");
  EXPECT_FALSE(prefs->changed());
}

TEST_F(PrefsPage, RejectedTextIsNoChangeAndApplyRewritesIt) {
  w->type_text(IDC_DLENGTH, "abc");
  w->type_text(IDC_DFADE, "-5");
  EXPECT_FALSE(prefs->changed());
  prefs->apply();
  EXPECT_EQ(text(IDC_DLENGTH), "2:50");
  EXPECT_EQ(text(IDC_DFADE), "10");
  EXPECT_EQ(setting(guid_default_length), 170000);
  EXPECT_EQ(setting(guid_default_fade), 10000);
}

TEST_F(PrefsPage, TextEqualToTheStoredValueIsNoChange) {
  w->type_text(IDC_DLENGTH, "170");  // 2:50 written otherwise
  w->type_text(IDC_DFADE, "0:10.000");
  EXPECT_FALSE(prefs->changed());
  w->type_text(IDC_DFADE, "10.5");
  EXPECT_TRUE(prefs->changed());
}

TEST_F(PrefsPage, CheckBoxIsAChangeAndApplyStoresIt) {
  w->click(IDC_INDEFINITE);
  EXPECT_EQ(w->get_check(IDC_INDEFINITE), BST_CHECKED);
  EXPECT_TRUE(prefs->changed());
  prefs->apply();
  EXPECT_EQ(setting(guid_play_forever), 1);
  w->click(IDC_INDEFINITE);
  EXPECT_TRUE(prefs->changed());
  prefs->apply();
  EXPECT_EQ(setting(guid_play_forever), 0);
}

TEST_F(PrefsPage, ResetThenApplyRestoresTheInitialValues) {
  w->click(IDC_INDEFINITE);
  w->type_text(IDC_DLENGTH, "4:00");
  w->type_text(IDC_DFADE, "3");
  prefs->apply();
  ASSERT_EQ(setting(guid_play_forever), 1);
  ASSERT_EQ(setting(guid_default_length), 240000);
  ASSERT_EQ(setting(guid_default_fade), 3000);

  prefs->reset();
  EXPECT_EQ(w->get_check(IDC_INDEFINITE), BST_UNCHECKED);
  EXPECT_EQ(text(IDC_DLENGTH), "2:50");
  EXPECT_EQ(text(IDC_DFADE), "10");
  EXPECT_EQ(setting(guid_default_length), 240000);  // only the next Apply stores
  EXPECT_TRUE(prefs->changed());
  prefs->apply();
  EXPECT_EQ(setting(guid_play_forever), 0);
  EXPECT_EQ(setting(guid_default_length), 170000);
  EXPECT_EQ(setting(guid_default_fade), 10000);
}

TEST_F(PrefsPage, TellsTheHostAfterEachOfTheFourEvents) {
  unsigned n = prefs->state_notifications();
  w->click(IDC_INDEFINITE);
  EXPECT_EQ(prefs->state_notifications(), ++n);
  w->type_text(IDC_DLENGTH, "1");
  EXPECT_EQ(prefs->state_notifications(), ++n);
  w->type_text(IDC_DFADE, "x");  // rejected text still tells: the state may have changed
  EXPECT_EQ(prefs->state_notifications(), ++n);
  prefs->apply();
  EXPECT_EQ(prefs->state_notifications(), ++n);
  prefs->reset();
  EXPECT_EQ(prefs->state_notifications(), ++n);
}

TEST_F(PrefsPage, NewPageShowsStoredSettings) {
  w->click(IDC_INDEFINITE);
  w->type_text(IDC_DLENGTH, "1:02.5");
  w->type_text(IDC_DFADE, "0");
  prefs->apply();
  prefs = std::make_unique<preferences_window>(page);
  w = prefs->page_window();
  EXPECT_EQ(w->get_check(IDC_INDEFINITE), BST_CHECKED);
  EXPECT_EQ(text(IDC_DLENGTH), "1:02.5");
  EXPECT_EQ(text(IDC_DFADE), "0");
  EXPECT_FALSE(prefs->changed());
}

TEST_F(PrefsPage, PageWindowGoesWithItsInstance) {
  EXPECT_EQ(dialog_host::get().find_window(101), w);
  prefs.reset();
  EXPECT_EQ(dialog_host::get().find_window(101), nullptr);
}
}  // namespace
