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

extern const dialog_resource psf_config_dialog;
extern const dialog_resource psf_length_dialog;
