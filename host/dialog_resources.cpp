/*
 * Describes two dialogs as constant tables: the settings page and the small window for editing a
 * length and fade. Each dialog_resource refers to one control array and takes its count from
 * std::size, so a row can be added without changing a number elsewhere. The arrays are private to
 * this file and have static storage, so they outlive any dialog built from them. No behaviour
 * lives here; the control ids are the link to the code that fills and reads the fields.
 */
#include "host/dialog_resources.h"

#include <iterator>

namespace {
// Shared by all the edit fields in both tables. Automatic scrolling lets text run past the narrow
// boxes.
constexpr uint32_t edit_style = ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Each row gives class, id, text, style, then x, y, width and height in dialog units. Row order is
// also the tab order, so a label stands just before its field. Captions and group boxes share
// IDC_STATIC and cannot be told apart by id. The right-hand groups end at 280 (145 + 135 and 7 +
// 273), leaving a margin of 7 in the page width of 287.
constexpr dialog_control config_controls[] = {
    {control_class::button, IDC_STATIC, "Length", BS_GROUPBOX, 7, 7, 131, 64},
    {control_class::button, IDC_INDEFINITE, "Force all songs to play indefinitely",
     BS_AUTOCHECKBOX | WS_TABSTOP, 14, 19, 121, 10},
    {control_class::label, IDC_STATIC, "Default length is:", SS_RIGHT, 10, 36, 58, 8},
    {control_class::edit, IDC_DLENGTH, "", edit_style, 72, 34, 47, 12},
    {control_class::label, IDC_STATIC, "m:s", SS_LEFT, 121, 36, 12, 8},
    {control_class::label, IDC_STATIC, "Fade out for:", SS_RIGHT, 14, 52, 54, 8},
    {control_class::edit, IDC_DFADE, "", edit_style, 72, 50, 47, 12},
    {control_class::label, IDC_STATIC, "m:s", SS_LEFT, 121, 52, 12, 8},
    {control_class::button, IDC_STATIC, "Silence", BS_GROUPBOX, 145, 7, 135, 64},
    {control_class::button, IDC_SKIP_SILENCE, "Skip silence at the start", BS_AUTOCHECKBOX | WS_TABSTOP, 152, 19,
     124, 10},
    {control_class::button, IDC_SILENCE_END, "End after", BS_AUTOCHECKBOX | WS_TABSTOP, 152, 35, 44, 10},
    {control_class::edit, IDC_SILENCE_LENGTH, "", edit_style, 198, 34, 36, 12},
    {control_class::label, IDC_STATIC, "of silence", SS_LEFT, 237, 36, 40, 8},
    {control_class::label, IDC_STATIC, "Silence up to:", SS_RIGHT, 148, 52, 48, 8},
    {control_class::edit, IDC_SILENCE_THRESHOLD, "", edit_style, 198, 50, 36, 12},
    {control_class::label, IDC_STATIC, "of 32767", SS_LEFT, 237, 52, 40, 8},
    {control_class::button, IDC_STATIC, "ReplayGain", BS_GROUPBOX, 7, 77, 273, 44},
    {control_class::button, IDC_REPLAYGAIN, "Apply ReplayGain on playback", BS_AUTOCHECKBOX | WS_TABSTOP, 14, 89,
     120, 10},
    {control_class::button, IDC_REPLAYGAIN_ALBUM, "Use album gain", BS_AUTOCHECKBOX | WS_TABSTOP, 14, 104, 120, 10},
    {control_class::label, IDC_STATIC, "Preamp:", SS_RIGHT, 140, 90, 40, 8},
    {control_class::edit, IDC_PREAMP, "", edit_style, 184, 88, 36, 12},
    {control_class::label, IDC_STATIC, "dB", SS_LEFT, 223, 90, 12, 8},
    {control_class::button, IDC_NOCLIP, "Prevent clipping by the peak", BS_AUTOCHECKBOX | WS_TABSTOP, 140, 104, 134,
     10},
};

// OK and Cancel use the standard ids, which Windows dialogs also send for Enter and Escape. The
// buttons end at 133 of 140 units, again a margin of 7.
constexpr dialog_control length_controls[] = {
    {control_class::button, IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 83, 6, 50, 14},
    {control_class::button, IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 83, 23, 50, 14},
    {control_class::label, IDC_STATIC, "Length:", SS_LEFT, 7, 9, 25, 10},
    {control_class::edit, IDC_LENGTH, "", edit_style, 37, 7, 37, 12},
    {control_class::label, IDC_STATIC, "Fade:", SS_LEFT, 7, 26, 25, 10},
    {control_class::edit, IDC_FADE, "", edit_style, 37, 24, 37, 12},
};
}  // namespace

// A child page without caption.
const dialog_resource psf_config_dialog = {
    IDD_PSF_CONFIG, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, 0, 0, 287, 164, nullptr, "Tahoma", 8,
    config_controls, std::size(config_controls)};

// A modal tool window; its caption is set when it opens.
const dialog_resource psf_length_dialog = {
    IDD_PSF_LENGTH, DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    WS_EX_TOOLWINDOW, 31, 26, 140, 44, "", "Tahoma", 8, length_controls, std::size(length_controls)};
