/*
 * Plays the window system for component dialogs entirely in memory. Calls from a component arrive
 * at dialog_api_impl, which forwards them to the single dialog_host, the owner of the windows.
 * Each host_window keeps the state of its controls and passes messages to the component's
 * procedure through send. A modal dialog goes through create, then the presenter, which acts as
 * the user by calling type_text and click, and finally destroy.
 */
#include "platform/core/dialog_host.h"

#include <algorithm>

namespace {
// The host's main window: no controls; it spans the first monitor.
const dialog_resource main_window_resource = {0, WS_POPUP | WS_CAPTION, 0, 0, 0, 960, 540,
                                              "Kelvo", "Tahoma", 8, nullptr, 0};

constexpr unsigned SW_SHOWNORMAL = 1;

class dialog_api_impl : public dialog_api {
 public:
  HWND create_dialog(const dialog_resource& resource, HWND parent, DLGPROC proc,
                     LPARAM param) override {
    return dialog_host::get().create(resource, parent, proc, param);
  }
  INT_PTR dialog_box(const dialog_resource& resource, HWND parent, DLGPROC proc,
                     LPARAM param) override {
    return dialog_host::get().run_modal(resource, parent, proc, param);
  }
  void destroy_window(HWND wnd) override { dialog_host::get().destroy(wnd); }
  bool rect_on_monitor(const rect_t& rect) override {
    return dialog_host::get().rect_on_monitor(rect);
  }
  HWND get_main_window() override { return dialog_host::get().main_window(); }
};

service_factory_single_t<dialog_api_impl> g_dialog_api;
}  // namespace

// The window keeps a reference to resource and pointers to its controls, so the resource must
// outlive it.
host_window::host_window(const dialog_resource& resource, host_window* parent, DLGPROC proc)
    : resource_(resource), proc_(proc), caption_(resource.caption ? resource.caption : "") {
  for (size_t i = 0; i < resource.control_count; i++)
    controls_.push_back({&resource.controls[i], resource.controls[i].text, BST_UNCHECKED});
  // A pop-up sits at its position inside the parent's client area; a child at the parent's
  // origin, where the parent places it.
  int32_t x = 0, y = 0;
  if (parent) {
    x = parent->rect_.left;
    y = parent->rect_.top;
  }
  // A pop-up at x 10 in a parent whose left edge is 100 starts at 100 + 10 * 2 = 120 pixels.
  if (!(resource.style & WS_CHILD)) {
    x += resource.x * dialog_unit_pixels;
    y += resource.y * dialog_unit_pixels;
  }
  rect_ = {x, y, x + resource.cx * dialog_unit_pixels, y + resource.cy * dialog_unit_pixels};
}

host_window::control* host_window::find_mutable(int id) {
  // IDC_STATIC is the shared id of labels, so it cannot pick out one control and counts as not
  // found.
  if (id == IDC_STATIC) return nullptr;
  for (control& c : controls_)
    if (c.resource->id == id) return &c;
  return nullptr;
}

const host_window::control* host_window::find(int id) const {
  return const_cast<host_window*>(this)->find_mutable(id);
}

// Sends no EN_CHANGE, unlike type_text, so a procedure may set texts while handling that message
// without being called again.
bool host_window::set_item_text(int id, const char* text) {
  control* c = find_mutable(id);
  if (!c) return false;
  c->text = text;
  return true;
}

bool host_window::get_item_text(int id, std::string& out) const {
  const control* c = find(id);
  if (!c) return false;
  out = c->text;
  return true;
}

unsigned host_window::get_check(int id) const {
  const control* c = find(id);
  return c ? c->check : BST_UNCHECKED;
}

bool host_window::set_check(int id, unsigned state) {
  control* c = find_mutable(id);
  if (!c || c->resource->kind != control_class::button) return false;
  // States other than BST_CHECKED are stored as unchecked.
  c->check = state == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
  return true;
}

// Only records the result. The window stays alive, so the procedure can call this in the middle of
// a message; run_modal destroys it later.
void host_window::end_dialog(INT_PTR result) {
  ended_ = true;
  result_ = result;
}

void host_window::get_placement(window_placement& out) const {
  out = window_placement();
  out.show_cmd = SW_SHOWNORMAL;
  out.min_x = out.min_y = out.max_x = out.max_y = -1;
  out.left = rect_.left;
  out.top = rect_.top;
  out.right = rect_.right;
  out.bottom = rect_.bottom;
}

void host_window::set_placement(const window_placement& placement) {
  rect_ = {placement.left, placement.top, placement.right, placement.bottom};
}

bool host_window::type_text(int id, const std::string& text) {
  control* c = find_mutable(id);
  if (!c || c->resource->kind != control_class::edit) return false;
  // The text is stored before the message goes out, so the procedure reads the new one while
  // handling EN_CHANGE.
  c->text = text;
  send(WM_COMMAND, MAKEWPARAM(unsigned(id), EN_CHANGE), 0);
  return true;
}

bool host_window::click(int id) {
  control* c = find_mutable(id);
  if (c && c->resource->kind != control_class::button) return false;
  // The box toggles before BN_CLICKED is sent, so get_check in the procedure already gives the new
  // state.
  if (c && button_type(c->resource->style) == BS_AUTOCHECKBOX)
    c->check = c->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  // Cancel needs no control: Esc and closing send it all the same.
  if (!c && id != IDCANCEL) return false;
  send(WM_COMMAND, MAKEWPARAM(unsigned(id), BN_CLICKED), 0);
  return true;
}

void host_window::close() {
  // A result of 0 means the procedure did not handle WM_CLOSE itself.
  if (!send(WM_CLOSE, 0, 0)) click(IDCANCEL);
}

void host_window::move_to(int32_t left, int32_t top) {
  // The size is worked out from the old rectangle before the assignment: {10, 10, 110, 60} moved
  // to 0, 0 becomes {0, 0, 100, 50}.
  rect_ = {left, top, left + (rect_.right - rect_.left), top + (rect_.bottom - rect_.top)};
}

INT_PTR host_window::send(unsigned msg, WPARAM wp, LPARAM lp) {
  // The main window has no procedure, and messages to it answer 0.
  return proc_ ? proc_(this, msg, wp, lp) : 0;
}

dialog_host& dialog_host::get() {
  static dialog_host host;
  return host;
}

dialog_host::dialog_host()
    : monitors_{{0, 0, 1920, 1080}}, main_(main_window_resource, nullptr, nullptr) {}

bool dialog_host::rect_on_monitor(const rect_t& r) const {
  if (r.right <= r.left || r.bottom <= r.top) return false;
  for (const rect_t& m : monitors_)
    if (r.left < m.right && m.left < r.right && r.top < m.bottom && m.top < r.bottom) return true;
  return false;
}

host_window* dialog_host::create(const dialog_resource& resource, HWND parent, DLGPROC proc,
                                 LPARAM param) {
  auto* parent_window = static_cast<host_window*>(parent);
  // The window is listed before WM_INITDIALOG, so the procedure can already be found through
  // dialog_host. The raw pointer stays good if the procedure opens more windows, since the vector
  // moves only the owners.
  windows_.push_back(std::make_unique<host_window>(resource, parent_window, proc));
  host_window* w = windows_.back().get();
  w->send(WM_INITDIALOG, 0, param);
  return w;
}

INT_PTR dialog_host::run_modal(const dialog_resource& resource, HWND parent, DLGPROC proc,
                               LPARAM param) {
  last_result_ = -1;
  if (!presenter_) return -1;
  dialog_presenter presenter = presenter_;  // the presenter may replace itself
  host_window* w = create(resource, parent, proc, param);
  // The procedure may have ended the dialog during WM_INITDIALOG, in which case nothing is
  // presented.
  if (!w->ended()) presenter(*w);
  // When the presenter returns early, the procedure first gets to close in its own way. If it
  // still does not end the dialog, IDCANCEL is forced as the result.
  if (!w->ended()) w->close();
  if (!w->ended()) w->end_dialog(IDCANCEL);
  // The result is copied out first, because destroy frees the window.
  INT_PTR result = w->result();
  destroy(w);
  // Set last, since a modal dialog opened from within this one writes its own result here.
  last_result_ = result;
  return result;
}

void dialog_host::destroy(HWND wnd) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& p) { return p.get() == wnd; });
  if (it == windows_.end()) return;
  // The window leaves the list before WM_DESTROY but lives until the function returns. A second
  // destroy from the procedure then finds nothing and does no harm to the window being handled.
  std::unique_ptr<host_window> w = std::move(*it);
  windows_.erase(it);
  w->send(WM_DESTROY, 0, 0);
}

std::vector<host_window*> dialog_host::windows() const {
  std::vector<host_window*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

host_window* dialog_host::find_window(int resource_id) const {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if ((*it)->resource().id == resource_id) return it->get();
  return nullptr;
}

dialog_presenter dialog_script(std::vector<std::pair<int, std::string>> texts, int button_id) {
  // The texts are held by value, so one script can serve several dialogs. Ids without an edit
  // control are passed over.
  return [texts = std::move(texts), button_id](host_window& w) {
    for (const auto& [id, text] : texts) w.type_text(id, text);
    w.click(button_id);
  };
}
