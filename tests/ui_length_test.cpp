// The length editor through the host: the context-menu item, its dialog, the filter and the
// host's update of the selected files.
#include "platform/core/input_helpers.h"
#include "ui_fixture.h"

namespace {
using namespace ui_test;
using host_test::tag_section;

// Runs the length editor's menu item over song files in a temporary folder and checks the dialog,
// the written tag lines and the values read back. A typical test writes songs, installs a
// presenter or script that plays the user, calls run_item and then reads the files again. The
// presenter must be in place before run_item, since without one no dialog opens and nothing
// changes. The helpers read by path instead of using the selected item's record, so they show what
// the update left in the file.
class LengthEditor : public ui_fixture {
 protected:
  file_info_impl read_info(const std::string& path) {
    file_info_impl info;
    abort_callback_dummy abort;
    input_read_info(path.c_str(), info, abort);
    return info;
  }
  std::string info_text(const std::string& path, const char* name) {
    file_info_impl info = read_info(path);
    // The pointer is used while info is still alive, and the return value copies the text before
    // info goes. A missing field becomes "(none)", which cannot be mistaken for a number of
    // milliseconds.
    const char* v = info.info_get(name);
    return v ? v : "(none)";
  }
};

// The item is found by its GUID, then compared with the name, description, parent group and
// priority the host uses to place it in the menu.
TEST_F(LengthEditor, ItemIsRegisteredWithItsProperties) {
  contextmenu_entry e = length_item();
  ASSERT_TRUE(e.item);
  EXPECT_EQ(e.item->get_num_items(), 1u);
  EXPECT_EQ(e.index, 0u);
  std::string s;
  e.item->get_item_name(0, s);
  EXPECT_EQ(s, "Edit length");
  EXPECT_TRUE(e.item->get_item_description(0, s));
  EXPECT_EQ(s, "Edits the length of the selected PSF file, or sets the length of all selected PSF files.");
  e.item->get_item_default_path(0, s);
  EXPECT_EQ(s, "");
  EXPECT_EQ(guid_to_text(e.item->get_parent()), "{C24B5125-AD58-4DFD-9976-FFBEBAADC979}");
  EXPECT_EQ(e.item->get_sort_priority(), 0.0);
}

TEST_F(LengthEditor, DisplayRule) {
  // Paths only: the rule looks at nothing else, so the files need not exist.
  struct display_case {
    std::vector<std::string> paths;
    const char* text;  // null: not shown
  };
  // The extension is matched without regard to case and only at the end of the last path part, so
  // "x.psf/readme" does not count. One file of another type hides the item for the whole
  // selection. The accented name is split into two literals because "b" and "e" are hex digits and
  // would otherwise be taken into the \x9C escape.
  const display_case cases[] = {
      {{"/m/a.psf"}, "Edit length"},
      {{"/m/a.PSF"}, "Edit length"},
      {{"/m/a.MiniPsf"}, "Edit length"},
      {{"/m/\xC3\x9C" "bersicht.minipsf"}, "Edit length"},
      {{"/m/a.psf", "/m/b.minipsf"}, "Set length"},
      {{"/m/a.psf", "/m/b.psf", "/m/c.PSF"}, "Set length"},
      {{"/m/a.psf", "/m/b.psf2"}, "Set length"},  // PSF2 songs have lengths as well
      {{"/m/a.PSF2"}, "Edit length"},
      {{"/m/a.minipsf2"}, "Edit length"},
      {{"/m/a.psf3"}, nullptr},
      {{"/m/a.psflib"}, nullptr},
      {{"/m/a.mp3", "/m/b.psf"}, nullptr},
      {{"/m/psf"}, nullptr},
      {{"/m/x.psf/readme"}, nullptr},
      {{"/m/a.ps\xC6\x92"}, nullptr},  // a look-alike letter is not "f"
      {{}, nullptr},
  };
  contextmenu_entry e = length_item();
  for (const display_case& c : cases) {
    // back() on an empty vector is undefined, so the empty case gets a name of its own.
    SCOPED_TRACE(c.paths.empty() ? "(empty)" : c.paths.back());
    // These files do not exist; selection catches the failed reads and still returns an item for
    // each path, without a record.
    metadb_handle_list list = selection(c.paths);
    std::string text;
    bool shown = contextmenu_displayed(e, list, &text);
    EXPECT_EQ(shown, c.text != nullptr);
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST_F(LengthEditor, OneSongOpensEditLengthWithItsValues) {
  std::string a = song("a.psf", "length=1:02.5");
  dialog_seen seen;
  // The presenter installed by present records the boxes before it runs this click, so seen holds
  // the texts as the dialog opened.
  present(seen, [](host_window& w) { w.click(IDCANCEL); });
  EXPECT_TRUE(run_item({a}).empty());
  ASSERT_TRUE(seen.opened);
  EXPECT_EQ(seen.caption, "Edit length");
  EXPECT_EQ(seen.length, "1:02.5");
  EXPECT_EQ(seen.fade, "");
}

TEST_F(LengthEditor, CachedRecordFillsTheDialog) {
  std::string a = song("a.psf", "length=0:05\nfade=2");
  metadb_handle_list list = selection({a});  // the host reads the record now
  song("a.psf", "length=9:00");               // the file changes behind the host's back
  dialog_seen seen;
  present(seen, [](host_window& w) { w.click(IDCANCEL); });
  contextmenu_run(length_item(), list);
  // The value comes from the item's record, not from the changed file, which would give nine
  // minutes. The text is also rewritten in the short form: "0:05" is shown as "5".
  EXPECT_EQ(seen.length, "5");
  EXPECT_EQ(seen.fade, "2");
}

TEST_F(LengthEditor, SongWithoutLengthOpensSetLength) {
  std::string a = song("a.psf", "title=x");
  dialog_seen seen;
  present(seen, [](host_window& w) { w.click(IDCANCEL); });
  run_item({a});
  // The caption depends on whether the song has a length, unlike the menu text, which looks at
  // paths alone and says "Edit length" for any single song.
  EXPECT_EQ(seen.caption, "Set length");
  EXPECT_EQ(seen.length, "");
  EXPECT_EQ(seen.fade, "");
}

TEST_F(LengthEditor, CancelChangesNothing) {
  std::string a = song("a.psf", "length=1:00\nfade=3");
  // The whole file is compared, so even a rewrite with equal values but different bytes would
  // fail.
  std::string before = host_test::read_file(a);
  dialog_seen seen;
  present(seen, [](host_window& w) {
    w.type_text(IDC_LENGTH, "2:00");
    w.click(IDCANCEL);
  });
  EXPECT_TRUE(run_item({a}).empty());
  EXPECT_EQ(host_test::read_file(a), before);
}

// The three songs start with both fields, with a length only and with neither. Only the length box
// is typed in, so a keeps its 5000 ms fade and b does not gain one. 3:00 is 180 seconds, stored as
// 180000 ms.
TEST_F(LengthEditor, SeveralSongsGetTheLengthAndKeepEachFade) {
  std::string a = song("a.psf", "length=1:00\nfade=5");
  std::string b = song("b.minipsf", "length=2:00");
  std::string c = song("c.PSF", "title=c");
  dialog_seen seen;
  present(seen, [](host_window& w) {
    w.type_text(IDC_LENGTH, "3:00");
    w.click(IDOK);
  });
  EXPECT_TRUE(run_item({a, b, c}).empty());
  EXPECT_EQ(seen.caption, "Set length");
  EXPECT_EQ(seen.length, "");
  EXPECT_EQ(seen.fade, "");
  EXPECT_EQ(info_text(a, "psf_length"), "180000");
  EXPECT_EQ(info_text(a, "psf_fade"), "5000");
  EXPECT_EQ(info_text(b, "psf_length"), "180000");
  EXPECT_EQ(info_text(b, "psf_fade"), "(none)");
  EXPECT_EQ(info_text(c, "psf_length"), "180000");
  EXPECT_EQ(tag_section(a), "[TAG]length=3:00\nfade=5");  // only the changed line changes
  EXPECT_EQ(tag_section(b), "[TAG]length=3:00");
  // A song that had no length line gets one after its existing lines.
  EXPECT_EQ(tag_section(c), "[TAG]title=c\nlength=3:00");
}

// Removing the length takes the fade line with it, although the script does not touch the fade
// box. The title of the first song shows that other tags stay.
TEST_F(LengthEditor, ZeroRemovesTheLengthAndTheFileHasNoLengthOrFadeLine) {
  std::string a = song("a.psf", "length=1:00\nfade=5\ntitle=t");
  std::string b = song("b.psf", "length=2:00");
  dialog_host::get().set_presenter(dialog_script({{IDC_LENGTH, "0"}}, IDOK));
  EXPECT_TRUE(run_item({a, b}).empty());
  // Both views are checked, since the field must be gone from the decoded information as well as
  // from the tag text.
  for (const std::string& p : {a, b}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(info_text(p, "psf_length"), "(none)");
    std::string tags = tag_section(p);
    EXPECT_EQ(tags.find("length="), std::string::npos) << tags;
    EXPECT_EQ(tags.find("fade="), std::string::npos) << tags;
  }
  EXPECT_NE(tag_section(a).find("title=t"), std::string::npos);
}

// OK reads both boxes, including the one the user left alone. The length box still shows 1:02.5,
// which reads back as 62500 ms, so its line stays the same. The typed 0:07.25 becomes 7250 ms and
// is written in the short form 7.25.
TEST_F(LengthEditor, OneSongEditedKeepsWhatItsBoxesShowed) {
  std::string a = song("a.psf", "length=1:02.5\nfade=4");
  dialog_host::get().set_presenter(dialog_script({{IDC_FADE, "0:07.25"}}, IDOK));
  EXPECT_TRUE(run_item({a}).empty());
  EXPECT_EQ(info_text(a, "psf_length"), "62500");
  EXPECT_EQ(info_text(a, "psf_fade"), "7250");
  EXPECT_EQ(tag_section(a), "[TAG]length=1:02.5\nfade=7.25");
}

// The two boxes are judged separately, so a bad length does not stop a good fade. The second run
// works on the files the first one left, and the lengths of 60000 and 120000 ms must survive both.
TEST_F(LengthEditor, RejectedOrEmptyTextLeavesTheField) {
  std::string a = song("a.psf", "length=1:00\nfade=5");
  std::string b = song("b.psf", "length=2:00\nfade=6");
  std::string before_a = host_test::read_file(a);
  // Neither box gives a value: the filter changes nothing and no file is written.
  dialog_host::get().set_presenter(dialog_script({{IDC_LENGTH, "abc"}, {IDC_FADE, ""}}, IDOK));
  EXPECT_TRUE(run_item({a, b}).empty());
  EXPECT_EQ(host_test::read_file(a), before_a);
  // Only the fade box gives one.
  dialog_host::get().set_presenter(dialog_script({{IDC_LENGTH, "1:xx"}, {IDC_FADE, "8"}}, IDOK));
  EXPECT_TRUE(run_item({a, b}).empty());
  EXPECT_EQ(info_text(a, "psf_length"), "60000");
  EXPECT_EQ(info_text(a, "psf_fade"), "8000");
  EXPECT_EQ(info_text(b, "psf_length"), "120000");
  EXPECT_EQ(info_text(b, "psf_fade"), "8000");
}

TEST_F(LengthEditor, FilterFindsEveryItemOfALargerSelection) {
  // The filter looks each item up by bisection over its sorted handles: every one of them,
  // whatever its place in the sorted order, is found and changed.
  std::vector<std::string> paths;
  // The starting values of 1 second differ from the 30 and 2 seconds typed below, so an item the
  // filter missed would keep 1000 ms and fail.
  for (int i = 0; i < 9; i++) paths.push_back(song("s" + std::to_string(i) + ".psf", "length=1\nfade=1"));
  dialog_host::get().set_presenter(dialog_script({{IDC_LENGTH, "0:30"}, {IDC_FADE, "2"}}, IDOK));
  EXPECT_TRUE(run_item(paths).empty());
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_EQ(info_text(p, "psf_length"), "30000");
    EXPECT_EQ(info_text(p, "psf_fade"), "2000");
  }
}

TEST_F(LengthEditor, UnreadableFileIsReportedByTheHost) {
  std::string a = song("a.psf", "length=1");
  std::string bad = dir.file("bad.psf");
  host_test::write_file(bad, "not a song");
  dialog_host::get().set_presenter(dialog_script({{IDC_LENGTH, "2"}}, IDOK));
  std::vector<std::string> errors = run_item({a, bad});
  ASSERT_EQ(errors.size(), 1u);
  // rfind with start 0 can only match at the beginning, so this checks that the message starts
  // with the path, as run_item builds it.
  EXPECT_EQ(errors[0].rfind(bad, 0), 0u) << errors[0];
  // The failure of one file does not stop the update of the other.
  EXPECT_EQ(info_text(a, "psf_length"), "2000");
}

TEST_F(LengthEditor, WindowMadeFromResource102) {
  const dialog_resource* seen_resource = nullptr;
  dialog_host::get().set_presenter([&](host_window& w) {
    // The pointer is used after the dialog has closed, so the resource must outlive the window
    // made from it.
    seen_resource = &w.resource();
    w.click(IDCANCEL);
  });
  run_item({song("a.psf", "")});
  ASSERT_NE(seen_resource, nullptr);
  const dialog_resource& r = *seen_resource;
  EXPECT_EQ(r.id, 102);
  EXPECT_TRUE(r.style & WS_POPUP);
  EXPECT_TRUE(r.style & DS_MODALFRAME);
  EXPECT_TRUE(r.style & WS_CAPTION);
  EXPECT_TRUE(r.style & WS_SYSMENU);
  EXPECT_TRUE(r.ex_style & WS_EX_TOOLWINDOW);
  EXPECT_EQ(r.x, 31);
  EXPECT_EQ(r.y, 26);
  EXPECT_EQ(r.cx, 140);
  EXPECT_EQ(r.cy, 44);
  EXPECT_STREQ(r.font, "Tahoma");
  EXPECT_EQ(r.font_points, 8);
  // The rows are compared by position, so the order of the controls counts too. The second column
  // is not used for edit boxes, whose scrolling and tab stop styles are checked instead.
  const expected_control table[] = {
      {control_class::button, BS_DEFPUSHBUTTON, IDOK, "OK", 83, 6, 50, 14},
      {control_class::button, BS_PUSHBUTTON, IDCANCEL, "Cancel", 83, 23, 50, 14},
      {control_class::label, SS_LEFT, IDC_STATIC, "Length:", 7, 9, 25, 10},
      {control_class::edit, 0, IDC_LENGTH, "", 37, 7, 37, 12},
      {control_class::label, SS_LEFT, IDC_STATIC, "Fade:", 7, 26, 25, 10},
      {control_class::edit, 0, IDC_FADE, "", 37, 24, 37, 12},
  };
  expect_controls(r, table);
}

TEST_F(LengthEditor, NoPresenterMeansNoDialogAndNoChange) {
  std::string a = song("a.psf", "length=1");
  std::string before = host_test::read_file(a);
  // The fixture removes the presenter before each test, so none is set here. The item then ends
  // quietly, without an error from the host.
  EXPECT_TRUE(run_item({a}).empty());
  EXPECT_EQ(host_test::read_file(a), before);
}

using LengthEditorDeathTest = LengthEditor;

TEST_F(LengthEditorDeathTest, OtherItemIndexIsABugCheck) {
  contextmenu_entry e = length_item();
  ASSERT_TRUE(e.item);
  // Built before the death check, so that the call with the bad index is the only statement
  // expected to end the process. The item has a single entry, index 0, which makes 1 the first
  // index out of range.
  metadb_handle_list list = selection({"/m/a.psf"});
  EXPECT_DEATH(e.item->item_execute(1, list, contextmenu_caller_undefined), "");
}
}  // namespace
