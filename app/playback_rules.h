// What the player does around the decoder for render and play: ReplayGain applied to the
// decoded samples, and the silence rules. The component's decoder honours the silence
// settings itself; options given on the command line override them for the run.
#pragma once
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "app/gain.h"
#include "app/song_open.h"
#include "host/psf_silence.h"

class component_host;
class cfg_var;

// The command line's texts, before they are checked.
struct playback_option_texts {
  std::string replaygain;  // "" : the command's default
  bool skip_silence = false, no_skip_silence = false;
  std::string silence_end;  // a time; "0" turns the rule off; "": the settings
  int silence_threshold = -1;  // -1: the settings
};

void add_playback_options(CLI::App& app, playback_option_texts& o);

struct playback_rules {
  gain_settings gain;
  silence_rules silence;
  int32_t silence_end_ms = 0;  // the end rule's stretch (0: off), as the settings hold it
};

// The settings, overridden by the options. replaygain_from_settings: whether the settings'
// mode is the default (play) or off is (render). False with a one-line reason.
bool resolve_playback_rules(component_host& host, const playback_option_texts& o, bool replaygain_from_settings,
                            playback_rules& out, std::string* error);

// Gives the component's silence settings the rules' values while it lives, and puts the old
// values back before the host could store them. Destroy it before the host.
class silence_settings_override {
 public:
  silence_settings_override(component_host& host, const playback_rules& rules);
  ~silence_settings_override();
  silence_settings_override(const silence_settings_override&) = delete;
  silence_settings_override& operator=(const silence_settings_override&) = delete;

 private:
  std::vector<std::pair<cfg_var*, std::vector<uint8_t>>> saved_;
};

// The song's scale under the gain settings, from its tags as the player reads them (1 when
// it has none or they cannot be read).
double song_gain_scale(const std::string& path, const gain_settings& settings);

// A source the library plays, with the silence rules applied as the decoder applies them.
std::unique_ptr<song_source> with_silence_rules(std::unique_ptr<song_source> inner, const silence_rules& rules);
