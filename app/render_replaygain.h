// ReplayGain fields in finished output files, where libsndfile has no field for them: the
// Vorbis comments of FLAC, Ogg Vorbis and Opus, and MP3's ID3v2 tag (TXXX frames), as other
// players read them.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "app/render_output.h"

// Whether the format gets ReplayGain fields from add_replaygain_fields.
bool replaygain_fields_supported(audio_format format);

// Rewrites the file at path (a finished temporary of ours) with fields ("REPLAYGAIN_TRACK_GAIN",
// "-6.27 dB") added to its tag; the sound is copied unchanged. False with one line.
bool add_replaygain_fields(const std::string& path, audio_format format,
                           const std::vector<std::pair<std::string, std::string>>& fields, std::string* error);
