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
using namespace host_test;

// Plays the user of the preferences page: types and clicks in its window, calls apply or reset,
// and compares the boxes, the reported state and the stored settings. Edits stay in the controls
// until apply stores them; changed() tells whether they differ from the settings, and reset() only
// refills the controls. SetUp finds the page, makes an instance and borrows its window, so w is
// valid only as long as prefs holds that instance. TearDown goes the other way: instance, page
// reference, then the component.
class PrefsPage : public ui_fixture {
 protected:
  void SetUp() override {
    ui_fixture::SetUp();
    page = preferences_page_find(page_guid);
    // The window below is built from page. A fatal failure here leaves SetUp, and the test body is
    // then skipped.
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
    // A wrong id is reported here as a failed read and not merely as a text that does not match.
    EXPECT_TRUE(w->get_item_text(id, t));
    return t;
  }

  service_ptr_t<preferences_page_v3> page;
  std::unique_ptr<preferences_window> prefs;
  // Owned by prefs. A test that replaces prefs must fetch it again, or it points to a window that
  // is gone.
  host_window* w = nullptr;
};

TEST_F(PrefsPage, PageIsRegisteredWithItsNameGuidsAndPriority) {
  EXPECT_STREQ(page->get_name(), "Kelvo PSF Decoder");
  EXPECT_EQ(guid_to_text(page->get_guid()), "{05C803D9-B615-48F9-9B22-73C30052C0D8}");
  EXPECT_EQ(guid_to_text(page->get_parent_guid()), "{FC01B529-4BD7-47CD-BAF7-2FB632F0DBB6}");
  EXPECT_EQ(page->get_sort_priority(), 0.0);
  std::string url;
  EXPECT_TRUE(page->get_help_url(url));
  // The page is expected to use the SDK's default address, worked out here from the same name and
  // GUID.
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
  // Compared by position, so moving a control in the resource fails even if the control itself is
  // unchanged. The second column is the button type or the label's alignment.
  const expected_control table[] = {
      {control_class::button, BS_GROUPBOX, IDC_STATIC, "Length", 7, 7, 131, 64},
      {control_class::button, BS_AUTOCHECKBOX, 1000, "Force all songs to play indefinitely", 14, 19, 121, 10},
      {control_class::label, SS_RIGHT, IDC_STATIC, "Default length is:", 10, 36, 58, 8},
      {control_class::edit, 0, 1001, "", 72, 34, 47, 12},
      {control_class::label, SS_LEFT, IDC_STATIC, "m:s", 121, 36, 12, 8},
      {control_class::label, SS_RIGHT, IDC_STATIC, "Fade out for:", 14, 52, 54, 8},
      {control_class::edit, 0, 1002, "", 72, 50, 47, 12},
      {control_class::label, SS_LEFT, IDC_STATIC, "m:s", 121, 52, 12, 8},
      // Silence suppression and ReplayGain.
      {control_class::button, BS_GROUPBOX, IDC_STATIC, "Silence", 145, 7, 135, 64},
      {control_class::button, BS_AUTOCHECKBOX, 1005, "Skip silence at the start", 152, 19, 124, 10},
      {control_class::button, BS_AUTOCHECKBOX, 1006, "End after", 152, 35, 44, 10},
      {control_class::edit, 0, 1007, "", 198, 34, 36, 12},
      {control_class::label, SS_LEFT, IDC_STATIC, "of silence", 237, 36, 40, 8},
      {control_class::label, SS_RIGHT, IDC_STATIC, "Silence up to:", 148, 52, 48, 8},
      {control_class::edit, 0, 1008, "", 198, 50, 36, 12},
      {control_class::label, SS_LEFT, IDC_STATIC, "of 32767", 237, 52, 40, 8},
      {control_class::button, BS_GROUPBOX, IDC_STATIC, "ReplayGain", 7, 77, 273, 44},
      {control_class::button, BS_AUTOCHECKBOX, 1009, "Apply ReplayGain on playback", 14, 89, 120, 10},
      {control_class::button, BS_AUTOCHECKBOX, 1010, "Use album gain", 14, 104, 120, 10},
      {control_class::label, SS_RIGHT, IDC_STATIC, "Preamp:", 140, 90, 40, 8},
      {control_class::edit, 0, 1011, "", 184, 88, 36, 12},
      {control_class::label, SS_LEFT, IDC_STATIC, "dB", 223, 90, 12, 8},
      {control_class::button, BS_AUTOCHECKBOX, 1012, "Prevent clipping by the peak", 140, 104, 134, 10},
  };
  expect_controls(r, table);
}

TEST_F(PrefsPage, FreshPageShowsTheInitialSettingsAndNoChange) {
  EXPECT_EQ(w->get_check(IDC_INDEFINITE), BST_UNCHECKED);
  EXPECT_EQ(text(IDC_DLENGTH), "2:50");
  EXPECT_EQ(text(IDC_DFADE), "10");
  // Compared as a whole value, so a changed flag set merely by filling the controls would fail.
  EXPECT_EQ(prefs->state(), preferences_state_resettable);
}

TEST_F(PrefsPage, AcceptedTextIsAChangeAndApplyStoresIt) {
  w->type_text(IDC_DLENGTH, "3:00");
  EXPECT_TRUE(prefs->changed());
  // Settings are in milliseconds: the initial 2:50 is 170 seconds, so 170000.
  EXPECT_EQ(setting(guid_default_length), 170000);  // nothing stored before Apply
  prefs->apply();
  EXPECT_EQ(setting(guid_default_length), 180000);
  EXPECT_EQ(text(IDC_DLENGTH), "3:00");
  EXPECT_FALSE(prefs->changed());
}

TEST_F(PrefsPage, RejectedTextIsNoChangeAndApplyRewritesIt) {
  // One text that is no time and one that is negative. Neither counts as a value, so Apply stores
  // nothing new and puts the texts of the stored values back.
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
  // Values are compared, not texts: 170 seconds is 2 * 60 + 50, and 0:10.000 is the same 10000 ms
  // as "10". The later 10.5 gives 10500 and does differ.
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
  // The box now differs from the stored 1, so going back to the initial state is a change as well.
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
  // If these values had not been stored, the reset below would have nothing to restore and the
  // checks after it would pass without proving anything.
  ASSERT_EQ(setting(guid_play_forever), 1);
  ASSERT_EQ(setting(guid_default_length), 240000);
  ASSERT_EQ(setting(guid_default_fade), 3000);

  prefs->reset();
  EXPECT_EQ(w->get_check(IDC_INDEFINITE), BST_UNCHECKED);
  EXPECT_EQ(text(IDC_DLENGTH), "2:50");
  EXPECT_EQ(text(IDC_DFADE), "10");
  EXPECT_EQ(setting(guid_default_length), 240000);  // only the next Apply stores
  // The boxes show the initial values while the settings still hold the applied ones, for example
  // 170000 against 240000.
  EXPECT_TRUE(prefs->changed());
  prefs->apply();
  EXPECT_EQ(setting(guid_play_forever), 0);
  EXPECT_EQ(setting(guid_default_length), 170000);
  EXPECT_EQ(setting(guid_default_fade), 10000);
}

TEST_F(PrefsPage, TellsTheHostAfterEachOfTheFourEvents) {
  // Counting starts from the present number, since opening the page may already have told the
  // host. Each step must then add exactly one, so a doubled notification fails like a missing one.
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
  // The new instance is built before the assignment destroys the old one, so both windows exist
  // for a moment. The old w is invalid after this line and is fetched again.
  prefs = std::make_unique<preferences_window>(page);
  w = prefs->page_window();
  EXPECT_EQ(w->get_check(IDC_INDEFINITE), BST_CHECKED);
  EXPECT_EQ(text(IDC_DLENGTH), "1:02.5");
  // Unlike the silence length, a fade of 0 is accepted and kept.
  EXPECT_EQ(text(IDC_DFADE), "0");
  EXPECT_FALSE(prefs->changed());
}

TEST_F(PrefsPage, PageWindowGoesWithItsInstance) {
  // The window is looked up by its resource id. This has to come before the reset, while w still
  // points to a live window.
  EXPECT_EQ(dialog_host::get().find_window(101), w);
  prefs.reset();
  EXPECT_EQ(dialog_host::get().find_window(101), nullptr);
}
TEST_F(PrefsPage, SilenceAndGainControlsShowTheirInitialValues) {
  for (int id : {1005, 1006, 1009, 1010}) EXPECT_EQ(w->get_check(id), BST_UNCHECKED) << id;
  // Preventing clipping is the one check box that starts ticked, which matters for the clicks in
  // the storing test.
  EXPECT_EQ(w->get_check(1012), BST_CHECKED);
  EXPECT_EQ(text(1007), "5");
  EXPECT_EQ(text(1008), "0");
  EXPECT_EQ(text(1011), "0");
  EXPECT_EQ(setting(guid_silence_length), 5000);
  EXPECT_EQ(setting(guid_noclip), 1);
  // The mode is one number behind two check boxes, 1009 and 1010; 0 goes with both of them clear.
  EXPECT_EQ(setting(guid_replaygain_mode), 0);
}

// One edit on the page: typed text (null: a click), then Apply.
struct control_edit {
  int id;
  const char* typed;
  GUID guid;
  // For rejected text this is the value that was stored before the edit.
  int32_t stored;     // the setting after Apply
  const char* shown;  // the box's text after Apply (null for check boxes)
};

TEST_F(PrefsPage, SilenceAndGainControlsAreStoredAndRestored) {
  // The edits run in order on one page and each builds on the one before: 1009 takes the mode from
  // 0 to 1, then 1010 takes it to 2. Rejected texts come before an accepted one for the same box,
  // so the expected value is still the initial one. The preamp is stored in hundredths of a dB:
  // +2.25 gives 225 and -6.5 gives -650.
  const control_edit edits[] = {
      {1005, nullptr, guid_skip_silence, 1, nullptr},
      {1006, nullptr, guid_silence_end, 1, nullptr},
      {1007, "0", guid_silence_length, 5000, "5"},  // a stretch of no time is rejected
      {1007, "1:02.5", guid_silence_length, 62500, "1:02.5"},
      {1008, "40000", guid_silence_threshold, 0, "0"},  // above the largest magnitude
      {1008, "-1", guid_silence_threshold, 0, "0"},
      {1008, "12", guid_silence_threshold, 12, "12"},
      {1009, nullptr, guid_replaygain_mode, 1, nullptr},
      {1010, nullptr, guid_replaygain_mode, 2, nullptr},
      {1011, "abc", guid_preamp, 0, "0"},
      {1011, "21", guid_preamp, 0, "0"},  // beyond 20 dB
      {1011, "+2.25", guid_preamp, 225, "+2.25"},
      {1011, "-6.5", guid_preamp, -650, "-6.5"},
      {1012, nullptr, guid_noclip, 0, nullptr},
  };
  for (const control_edit& e : edits) {
    SCOPED_TRACE(std::to_string(e.id) + " " + (e.typed ? e.typed : "click"));
    if (e.typed) w->type_text(e.id, e.typed);
    else w->click(e.id);
    // Read before Apply, so setting() is still the old value. For "21" both sides are 0 and no
    // change is expected; for "+2.25" it is 225 against 0, so the page must report one.
    EXPECT_EQ(prefs->changed(), e.stored != setting(e.guid));
    prefs->apply();
    EXPECT_EQ(setting(e.guid), e.stored);
    if (e.shown) {
      EXPECT_EQ(text(e.id), e.shown);
    }
    // After Apply the controls and the settings agree, also where a rejected text was replaced by
    // the stored one.
    EXPECT_FALSE(prefs->changed());
  }

  // Saved by the host and read back by the next one.
  prefs.reset();
  // The window and the page reference belong to the loaded component, so they go before the host
  // does, in the same order as in TearDown.
  page.release();
  std::string error;
  // Saving explicitly lets a failure show up here with its message.
  ASSERT_TRUE(host->save_settings(&error)) << error;
  // The first host must be gone before the second is made; a plain assignment would construct the
  // new one while the old one was still alive.
  host.reset();
  host = std::make_unique<component_host>();
  ASSERT_TRUE(host->load(KELVO_COMPONENT, &error)) << error;
  page = preferences_page_find(page_guid);
  prefs = std::make_unique<preferences_window>(page);
  w = prefs->page_window();
  ASSERT_NE(w, nullptr);
  // Each of these was clicked once from clear, so it is ticked now, while 1012 was clicked once
  // from ticked.
  for (int id : {1005, 1006, 1009, 1010}) EXPECT_EQ(w->get_check(id), BST_CHECKED) << id;
  EXPECT_EQ(w->get_check(1012), BST_UNCHECKED);
  EXPECT_EQ(text(1007), "1:02.5");
  EXPECT_EQ(text(1008), "12");
  EXPECT_EQ(text(1011), "-6.5");
  EXPECT_FALSE(prefs->changed());

  // Also shows that the initial values belong to the page and are not whatever was loaded: the
  // settings read back above are replaced, and the mode goes from 2 to 0.
  prefs->reset();
  prefs->apply();
  EXPECT_EQ(setting(guid_skip_silence), 0);
  EXPECT_EQ(setting(guid_silence_end), 0);
  EXPECT_EQ(setting(guid_silence_length), 5000);
  EXPECT_EQ(setting(guid_silence_threshold), 0);
  EXPECT_EQ(setting(guid_replaygain_mode), 0);
  EXPECT_EQ(setting(guid_preamp), 0);
  EXPECT_EQ(setting(guid_noclip), 1);
}
}  // namespace
