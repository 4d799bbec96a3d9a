// The length editor's window placement: stored whenever the dialog closes, restored when it
// lies on a present monitor, and kept across host runs.
#include "ui_fixture.h"

namespace {
using namespace ui_test;
using host_test::guid_editor_placement;

// The default position: the resource's 31,26 inside the main window at 0,0.
constexpr rect_t default_rect = {31 * dialog_unit_pixels, 26 * dialog_unit_pixels,
                                 (31 + 140) * dialog_unit_pixels, (26 + 44) * dialog_unit_pixels};

void expect_rect(const rect_t& r, const rect_t& e) {
  EXPECT_EQ(r.left, e.left);
  EXPECT_EQ(r.top, e.top);
  EXPECT_EQ(r.right, e.right);
  EXPECT_EQ(r.bottom, e.bottom);
}

class Placement : public ui_fixture {
 protected:
  // Opens the editor over a, lets act move and close it; what it showed on opening.
  dialog_seen open_editor(std::function<void(host_window&)> act) {
    dialog_seen seen;
    present(seen, std::move(act));
    run_item({a});
    return seen;
  }
  std::string a;
  void SetUp() override {
    ui_fixture::SetUp();
    a = song("a.psf", "length=1");
  }
};

TEST_F(Placement, FirstOpeningUsesTheResourcePosition) {
  dialog_seen seen = open_editor([](host_window& w) { w.click(IDCANCEL); });
  expect_rect(seen.rect, default_rect);
}

TEST_F(Placement, StoredOnEveryCloseAndRestoredOnTheNextOpening) {
  struct close_case {
    const char* how;
    std::function<void(host_window&)> close;
  };
  const close_case cases[] = {
      {"ok", [](host_window& w) { w.click(IDOK); }},
      {"cancel", [](host_window& w) { w.click(IDCANCEL); }},
      {"close box", [](host_window& w) { w.close(); }},
      {"presenter left it open", [](host_window&) {}},
  };
  int32_t x = 100;
  for (const close_case& c : cases) {
    SCOPED_TRACE(c.how);
    x += 50;
    open_editor([&](host_window& w) {
      w.move_to(x, 200);
      c.close(w);
    });
    dialog_seen seen = open_editor([](host_window& w) { w.click(IDCANCEL); });
    expect_rect(seen.rect, {x, 200, x + 280, 200 + 88});
  }
}

TEST_F(Placement, NotRestoredWhenOffEveryMonitor) {
  open_editor([](host_window& w) {
    w.move_to(3000, 100);
    w.click(IDCANCEL);
  });
  // Still stored as it was...
  std::vector<uint8_t> data = host->find_setting(guid_editor_placement)->get_data();
  ASSERT_EQ(data.size(), 44u);
  EXPECT_EQ(data[0], 44);
  // ... but one monitor shows nothing of it: the default position is used.
  dialog_seen seen = open_editor([](host_window& w) { w.click(IDCANCEL); });
  expect_rect(seen.rect, default_rect);
  // A second monitor to the right makes it present again.
  dialog_host::get().set_monitors({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
  open_editor([](host_window& w) {
    w.move_to(3000, 100);
    w.click(IDCANCEL);
  });
  seen = open_editor([](host_window& w) { w.click(IDCANCEL); });
  expect_rect(seen.rect, {3000, 100, 3280, 188});
}

TEST_F(Placement, KeptAcrossHostRuns) {
  open_editor([](host_window& w) {
    w.move_to(640, 480);
    w.click(IDOK);
  });
  reset_ui();
  host.reset();  // saves the settings
  host = std::make_unique<component_host>();
  std::string error;
  ASSERT_TRUE(host->load(KELVO_COMPONENT, &error)) << error;
  dialog_seen seen = open_editor([](host_window& w) { w.click(IDCANCEL); });
  expect_rect(seen.rect, {640, 480, 920, 568});
}

TEST(DialogHost, RectOnMonitor) {
  dialog_host& h = dialog_host::get();
  h.set_monitors({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
  struct rect_case {
    rect_t r;
    bool on;
  };
  const rect_case cases[] = {
      {{10, 10, 100, 100}, true},
      {{-50, -50, 1, 1}, true},            // one pixel on the screen
      {{-50, -50, 0, 0}, false},           // touching the corner only
      {{1900, 10, 2000, 100}, true},       // across both monitors
      {{3839, 1079, 3900, 1100}, true},
      {{3840, 0, 4000, 100}, false},
      {{0, 1080, 100, 1200}, false},
      {{100, 100, 100, 200}, false},       // empty
      {{200, 200, 100, 100}, false},       // inverted
  };
  for (const rect_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r.left) + "," + std::to_string(c.r.top));
    EXPECT_EQ(h.rect_on_monitor(c.r), c.on);
  }
  h.set_monitors({});
  EXPECT_FALSE(h.rect_on_monitor({10, 10, 100, 100}));
  h.set_monitors({{0, 0, 1920, 1080}});
}
}  // namespace
