// The component's dialog resources: 101 is the preferences page, 102 the length editor.
#pragma once
#include "platform/sdk/dialog.h"

constexpr int IDD_PSF_CONFIG = 101;
constexpr int IDD_PSF_LENGTH = 102;

constexpr int IDC_INDEFINITE = 1000;   // check box: every song plays indefinitely
constexpr int IDC_DLENGTH = 1001;      // default length
constexpr int IDC_DFADE = 1002;        // default fade
constexpr int IDC_LENGTH = 1003;       // length editor: length
constexpr int IDC_FADE = 1004;         // length editor: fade
constexpr int IDC_SKIP_SILENCE = 1005;     // check box: leading silence is not delivered
constexpr int IDC_SILENCE_END = 1006;      // check box: end after a stretch of silence
constexpr int IDC_SILENCE_LENGTH = 1007;   // that stretch, m:s
constexpr int IDC_SILENCE_THRESHOLD = 1008;  // largest magnitude that is silence
constexpr int IDC_REPLAYGAIN = 1009;       // check box: ReplayGain on playback
constexpr int IDC_REPLAYGAIN_ALBUM = 1010;  // check box: album gain rather than track gain
constexpr int IDC_PREAMP = 1011;           // preamp in dB
constexpr int IDC_NOCLIP = 1012;           // check box: clip prevention by the peak

extern const dialog_resource psf_config_dialog;
extern const dialog_resource psf_length_dialog;
