/*
 * Runs the preferences page: it shows the stored settings, compares them with the controls and
 * stores them on request. Two tables tie control ids to settings, and loading, comparing, applying
 * and resetting loop over them; the ReplayGain mode is handled apart because two boxes share one
 * setting. Editing a control only notifies the host through on_changed, and settings are written
 * in apply alone.
 */
#include "host/preferences.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "host/dialog_resources.h"
#include "host/psf_settings.h"
#include "psf/psf_time.h"

namespace {
// A box's text and its setting: parse gives time_error for rejected text.
struct text_box {
  int id;
  cfg_int_t<int32_t>* setting;
  int32_t (*parse)(const std::string& text);
  std::string (*format)(int32_t value);
  // The value that reset puts in the box; the setting itself keeps its value until apply.
  int32_t initial;
};

// Any non-zero setting shows as ticked; apply stores exactly 0 or 1.
struct check_box {
  int id;
  cfg_int_t<int32_t>* setting;
  int32_t initial;
};

int32_t parse_time(const std::string& text) { return parse_time_text(text.c_str()); }

// A stretch of silence: a time above zero.
int32_t parse_stretch(const std::string& text) {
  int32_t t = parse_time_text(text.c_str());
  // Zero is refused because the decoder uses an end stretch of 0 frames to mean that the rule is
  // off.
  return t > 0 ? t : time_error;
}

std::string format_time(int32_t ms) {
  char text[time_text_size];
  format_time_text(ms, text);
  return text;
}

// A sample magnitude, 0..32767, in decimal digits.
int32_t parse_threshold(const std::string& text) {
  // At most five digits reach std::stoi, so it cannot throw for range: 99999 converts and then
  // fails the limit below. Leading zeros count as digits, so "000012" is rejected.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return time_error;
  int32_t v = std::stoi(text);
  return v <= silence_threshold_max ? v : time_error;
}

std::string format_integer(int32_t v) { return std::to_string(v); }

// dB with at most two decimals and an optional sign, within the preamp's limits; hundredths.
int32_t parse_preamp(const std::string& text) {
  // Works in integers to avoid rounding. "-3.5" gives whole 3 and hundredths 5, scaled to 50, so
  // 350 and finally -350. Three whole digits at most keep the sum far below the int32 limit.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int32_t whole = 0, hundredths = 0, digits = 0, decimals = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 3; i++, digits++)
    whole = whole * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    for (i++; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && decimals < 2; i++, decimals++)
      hundredths = hundredths * 10 + (text[i] - '0');
    // A single decimal stands for tenths, so the 5 of "3.5" must become 50 hundredths.
    if (decimals == 1) hundredths *= 10;
  }
  // A character left over rejects the text, as the 4 in "1.234" does, and so does having no digit
  // at all, as in "." or "+". Both ".5" and "5." pass.
  if (i != text.size() || digits + decimals == 0) return time_error;
  int32_t v = whole * 100 + hundredths;
  if (v > replaygain_preamp_limit) return time_error;
  return negative ? -v : v;
}

std::string format_preamp(int32_t v) {
  // Without this case, 0 would come out as "+0".
  if (v == 0) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f", v / 100.0);
  // Trimming stops at the decimal point, so zeros of the whole part survive: 1050 gives "+10.50"
  // and then "+10.5", while 2000 gives "+20.00", "+20." and then "+20".
  std::string t = text;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

// A new text setting needs a row here and a control with that id; the functions below find it by
// looping.
const text_box text_boxes[] = {
    {IDC_DLENGTH, &cfg_default_length, parse_time, format_time, default_length_initial},
    {IDC_DFADE, &cfg_default_fade, parse_time, format_time, default_fade_initial},
    {IDC_SILENCE_LENGTH, &cfg_silence_end_length, parse_stretch, format_time, silence_end_length_initial},
    {IDC_SILENCE_THRESHOLD, &cfg_silence_threshold, parse_threshold, format_integer, 0},
    {IDC_PREAMP, &cfg_replaygain_preamp, parse_preamp, format_preamp, 0},
};

// The two ReplayGain boxes are absent because they set one value together, through boxes_mode and
// show_mode.
const check_box check_boxes[] = {
    {IDC_INDEFINITE, &cfg_play_forever, 0},
    {IDC_SKIP_SILENCE, &cfg_skip_silence, 0},
    {IDC_SILENCE_END, &cfg_silence_end, 0},
    {IDC_NOCLIP, &cfg_replaygain_clip, replaygain_clip_initial},
};

void set_box_text(HWND wnd, const text_box& box, int32_t value) { uSetDlgItemText(wnd, box.id, box.format(value).c_str()); }

// The box's value, or time_error when its text is rejected.
int32_t box_value(HWND wnd, const text_box& box) {
  std::string text;
  uGetDlgItemText(wnd, box.id, text);
  return box.parse(text);
}

bool box_differs(HWND wnd, const text_box& box) {
  int32_t v = box_value(wnd, box);
  // Rejected text does not count as a change, since apply would only put the stored value back.
  return v != time_error && v != box.setting->get_value();
}

// Accepted text is stored; rejected text is replaced by the stored value.
void apply_box(HWND wnd, const text_box& box) {
  int32_t v = box_value(wnd, box);
  if (v != time_error) *box.setting = v;
  else set_box_text(wnd, box, *box.setting);
}

bool checked(HWND wnd, int id) { return IsDlgButtonChecked(wnd, id) == BST_CHECKED; }
void set_check(HWND wnd, int id, bool on) { CheckDlgButton(wnd, id, on ? BST_CHECKED : BST_UNCHECKED); }

// The ReplayGain mode the two boxes give: 0 off, 1 track, 2 album.
int32_t boxes_mode(HWND wnd) {
  // The album box counts only while the ReplayGain box is ticked; ticked alone it still gives 0.
  if (!checked(wnd, IDC_REPLAYGAIN)) return 0;
  return checked(wnd, IDC_REPLAYGAIN_ALBUM) ? 2 : 1;
}

// A stored mode outside 0..2 clears both boxes, so has_changed reports a difference until apply
// stores what the boxes give.
void show_mode(HWND wnd, int32_t mode) {
  set_check(wnd, IDC_REPLAYGAIN, mode == 1 || mode == 2);
  set_check(wnd, IDC_REPLAYGAIN_ALBUM, mode == 2);
}

bool is_check_box(unsigned id) {
  for (const check_box& c : check_boxes)
    if (unsigned(c.id) == id) return true;
  return id == IDC_REPLAYGAIN || id == IDC_REPLAYGAIN_ALBUM;
}

bool is_text_box(unsigned id) {
  for (const text_box& t : text_boxes)
    if (unsigned(t.id) == id) return true;
  return false;
}
}  // namespace

CMyPreferences::CMyPreferences(HWND parent, service_ptr_t<preferences_page_callback> callback)
    : callback_(std::move(callback)) {
  wnd_ = uCreateDialog(psf_config_dialog, parent, dialog_proc, reinterpret_cast<LPARAM>(this));
}

CMyPreferences::~CMyPreferences() {
  if (!wnd_) return;
  // Clearing the pointer first makes dialog_proc ignore the messages sent during destruction, so
  // none reaches an object that is going away.
  SetWindowUserData(wnd_, 0);
  DestroyWindow(wnd_);
}

INT_PTR CMyPreferences::dialog_proc(HWND wnd, unsigned msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowUserData(wnd, lp);
    reinterpret_cast<CMyPreferences*>(lp)->on_init_dialog(wnd);
    return 1;
  }
  // Messages that arrive before WM_INITDIALOG find no object yet and get the default handling.
  auto* self = reinterpret_cast<CMyPreferences*>(GetWindowUserData(wnd));
  if (!self) return 0;
  if (msg == WM_COMMAND) {
    self->on_command(LOWORD(wp), HIWORD(wp));
    return 1;
  }
  return 0;
}

void CMyPreferences::on_init_dialog(HWND wnd) {
  // This runs while the constructor is still inside uCreateDialog, before its result is assigned,
  // so the handle is stored here for anything that needs it during setup.
  wnd_ = wnd;
  for (const check_box& c : check_boxes) set_check(wnd, c.id, *c.setting != 0);
  show_mode(wnd, cfg_replaygain_mode);
  for (const text_box& t : text_boxes) set_box_text(wnd, t, *t.setting);
}

void CMyPreferences::on_command(unsigned id, unsigned code) {
  if ((is_check_box(id) && code == BN_CLICKED) || (is_text_box(id) && code == EN_CHANGE)) on_changed();
}

bool CMyPreferences::has_changed() {
  if (!wnd_) return false;
  for (const check_box& c : check_boxes)
    if (checked(wnd_, c.id) != (*c.setting != 0)) return true;
  if (boxes_mode(wnd_) != cfg_replaygain_mode) return true;
  for (const text_box& t : text_boxes)
    if (box_differs(wnd_, t)) return true;
  return false;
}

uint32_t CMyPreferences::get_state() {
  uint32_t state = preferences_state_resettable;
  if (has_changed()) state |= preferences_state_changed;
  return state;
}

void CMyPreferences::apply() {
  if (!wnd_) return;  // no window: nothing was shown, so nothing is stored
  for (const check_box& c : check_boxes) *c.setting = checked(wnd_, c.id) ? 1 : 0;
  cfg_replaygain_mode = boxes_mode(wnd_);
  for (const text_box& t : text_boxes) apply_box(wnd_, t);
  // The controls now match the settings, so the host is told to ask for the state again.
  on_changed();
}

// Changes only the controls. The settings stay as they are until apply, and get_state reports a
// change wherever the initial values differ from them.
void CMyPreferences::reset() {
  if (!wnd_) return;
  for (const check_box& c : check_boxes) set_check(wnd_, c.id, c.initial != 0);
  show_mode(wnd_, 0);
  for (const text_box& t : text_boxes) set_box_text(wnd_, t, t.initial);
  on_changed();
}

void CMyPreferences::on_changed() {
  if (callback_) callback_->on_state_changed();
}

GUID preferences_page_myimpl::get_guid() {
  return {0x05C803D9u, 0xB615, 0x48F9, {0x9B, 0x22, 0x73, 0xC3, 0x00, 0x52, 0xC0, 0xD8}};
}

GUID preferences_page_myimpl::get_parent_guid() {
  return {0xFC01B529u, 0x4BD7, 0x47CD, {0xBA, 0xF7, 0x2F, 0xB6, 0x32, 0xF0, 0xDB, 0xB6}};
}

service_ptr_t<preferences_page_instance> preferences_page_myimpl::instantiate(
    HWND parent, service_ptr_t<preferences_page_callback> callback) {
  return service_new<CMyPreferences>(parent, std::move(callback));
}
