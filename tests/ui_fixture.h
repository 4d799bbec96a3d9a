// Shared by the dialog tests: the loaded component with the host's window system and
// library reset around each test, song files with given tag lines, and a presenter that
// records what a dialog showed before it acts.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "platform/core/contextmenu_host.h"
#include "platform/core/dialog_host.h"
#include "platform/core/metadb_impl.h"
#include "platform/sdk/metadb.h"

namespace ui_test {

constexpr GUID length_item_guid = {0x38C3F939u, 0xE936, 0x49E9, {0xB4, 0xC1, 0x03, 0x95, 0xCB, 0x19, 0xF2, 0x25}};
constexpr GUID page_guid = {0x05C803D9u, 0xB615, 0x48F9, {0x9B, 0x22, 0x73, 0xC3, 0x00, 0x52, 0xC0, 0xD8}};
constexpr int IDC_INDEFINITE = 1000, IDC_DLENGTH = 1001, IDC_DFADE = 1002;
constexpr int IDC_LENGTH = 1003, IDC_FADE = 1004;

// What a dialog showed when it opened.
struct dialog_seen {
  bool opened = false;
  std::string caption, length, fade;
  rect_t rect = {};
};

// One control of a resource as its table gives it. type: the button type of a button, the
// alignment bit (SS_RIGHT or SS_LEFT) of a label; unused for an edit box.
struct expected_control {
  control_class kind;
  uint32_t type;
  int id;
  const char* text;
  int x, y, cx, cy;
};

template <size_t N>
void expect_controls(const dialog_resource& r, const expected_control (&table)[N]) {
  ASSERT_EQ(r.control_count, N);
  for (size_t i = 0; i < N; i++) {
    const dialog_control& c = r.controls[i];
    const expected_control& e = table[i];
    SCOPED_TRACE(e.text);
    EXPECT_EQ(c.kind, e.kind);
    if (e.kind == control_class::button) {
      EXPECT_EQ(button_type(c.style), e.type);
    } else if (e.kind == control_class::label) {
      EXPECT_EQ(c.style & SS_RIGHT, e.type);
    } else {
      EXPECT_TRUE(c.style & ES_AUTOHSCROLL);
      EXPECT_TRUE(c.style & WS_TABSTOP);
    }
    EXPECT_EQ(c.id, e.id);
    EXPECT_STREQ(c.text, e.text);
    EXPECT_EQ(c.x, e.x);
    EXPECT_EQ(c.y, e.y);
    EXPECT_EQ(c.cx, e.cx);
    EXPECT_EQ(c.cy, e.cy);
  }
}

class ui_fixture : public host_test::host_fixture {
 protected:
  void SetUp() override {
    reset_ui();
    host_fixture::SetUp();
  }
  void TearDown() override {
    reset_ui();
    host_fixture::TearDown();
  }
  static void reset_ui() {
    metadb_store_get().take_failures();
    dialog_host::get().set_presenter(nullptr);
    dialog_host::get().set_monitors({{0, 0, 1920, 1080}});
  }

  // A PSF1 file in the temporary folder with these tag lines (none: no tag section).
  std::string song(const std::string& name, const std::string& tag_lines) {
    std::string path = dir.file(name);
    host_test::write_file(path, host_test::make_psf(1, tag_lines.empty() ? "" : "[TAG]" + tag_lines));
    return path;
  }

  // The items of the paths with their records read now, as the host's library has them
  // (an unreadable file's item has none).
  metadb_handle_list selection(const std::vector<std::string>& paths) {
    metadb_handle_list list;
    for (const std::string& p : paths) {
      metadb_handle_ptr item = metadb_store_get().handle_create(p);
      try {
        abort_callback_dummy abort;
        metadb_store_get().load_info(item, abort);
      } catch (const std::exception&) {
      }
      list.push_back(item);
    }
    return list;
  }

  // The next dialog records what it shows into seen, then lets act do the user's part.
  void present(dialog_seen& seen, std::function<void(host_window&)> act) {
    dialog_host::get().set_presenter([&seen, act](host_window& w) {
      seen.opened = true;
      seen.caption = w.get_caption();
      w.get_item_text(IDC_LENGTH, seen.length);
      w.get_item_text(IDC_FADE, seen.fade);
      seen.rect = w.rect();
      if (act) act(w);
    });
  }

  contextmenu_entry length_item() { return contextmenu_find(length_item_guid); }

  // Runs the item over the files; the errors the host's update reported.
  std::vector<std::string> run_item(const std::vector<std::string>& paths) {
    contextmenu_run(length_item(), selection(paths));
    std::vector<std::string> errors;
    for (const auto& f : metadb_store_get().take_failures()) errors.push_back(f.path + ": " + f.message);
    return errors;
  }

  int32_t setting(const GUID& guid) {
    cfg_var* var = host->find_setting(guid);
    EXPECT_NE(var, nullptr);
    if (!var) return 0;
    std::vector<uint8_t> b = var->get_data();
    EXPECT_EQ(b.size(), 4u);
    if (b.size() != 4) return 0;
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  }
};

}  // namespace ui_test
