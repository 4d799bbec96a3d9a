/*
 * Merges the host's stored playback settings with the command line's options and applies the
 * result around decoding. resolve_playback_rules reads each setting with a default and lets an
 * option win over it. The silence rules then take one of two ways: silence_settings_override
 * writes them into the host's settings for the component's decoder, and with_silence_rules wraps
 * the other sources in a filter. ReplayGain is separate: song_gain_scale turns a file's tags into
 * one factor.
 */
#include "app/playback_rules.h"

#include <algorithm>

#include "app/command.h"
#include "host/psf_setting_ids.h"
#include "platform/core/component_host.h"
#include "platform/sdk/shared.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"
#include "psf/psf_time.h"

namespace {
// The component's settings (see its preferences page).

std::vector<uint8_t> le32(int32_t v) {
  // Low byte first: 5000 becomes 88 13 00 00. The unsigned copy keeps the shifts well defined for
  // negative values.
  uint32_t u = uint32_t(v);
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

class silenced_source final : public song_source {
 public:
  silenced_source(std::unique_ptr<song_source> inner, const silence_rules& rules) : inner_(std::move(inner)) {
    silence_start(state_, rules);
  }
  size_t next(std::vector<int16_t>& samples) override {
    for (;;) {
      // Once the rules have ended the song, later calls return 0 without decoding further.
      if (state_.ended) return 0;
      size_t n = inner_->next(samples);
      if (n == 0) return 0;
      size_t first = 0, count = silence_filter(state_, samples.data(), n, &first);
      // A block can be dropped whole. Returning 0 for it would read as the end of the song, so the
      // next block is fetched.
      if (count == 0) continue;
      // Moves the kept frames to the front, two samples each: with first 300 and count 700,
      // samples 600 to 1999 move to 0 and 1400 remain.
      if (first != 0) std::copy(samples.begin() + 2 * first, samples.begin() + 2 * (first + count), samples.begin());
      samples.resize(count * 2);
      return count;
    }
  }
  bool seek(int ms, std::string& error) override {
    // The silence state is told of the seek whether or not the inner source then manages it.
    silence_after_seek(state_);
    return inner_->seek(ms, error);
  }
  bool through_component() const override { return inner_->through_component(); }

 private:
  std::unique_ptr<song_source> inner_;
  silence_state state_;
};
}  // namespace

void add_playback_options(CLI::App& app, playback_option_texts& o) {
  app.add_option("--replaygain", o.replaygain, "apply the songs' ReplayGain: track, album or off")
      ->transform(choice({"track", "album", "off"}));
  app.add_flag("--skip-silence", o.skip_silence, "leave out the digital silence before the first sound");
  app.add_flag("--no-skip-silence", o.no_skip_silence, "keep leading silence whatever the settings say");
  app.add_option("--silence-end", o.silence_end, "end a song after T of unbroken silence (0: never)")->check(time_text());
  app.add_option("--silence-threshold", o.silence_threshold,
                 "largest sample magnitude that counts as silence (default 0: digital silence)")
      ->check(CLI::Range(0, 32767));
}

bool resolve_playback_rules(component_host& host, const playback_option_texts& o, bool replaygain_from_settings,
                            playback_rules& out, std::string* error) {
  if (o.skip_silence && o.no_skip_silence) {
    *error = "--skip-silence and --no-skip-silence cannot be given together";
    return false;
  }
  int32_t mode = replaygain_from_settings ? read_int_setting(host, replaygain_mode_guid, 0) : 0;
  // A stored value other than 1 or 2 means off.
  out.gain.mode = mode == 1 ? replaygain_mode::track : mode == 2 ? replaygain_mode::album : replaygain_mode::off;
  if (!o.replaygain.empty() && !replaygain_mode_from_text(o.replaygain, &out.gain.mode)) {
    *error = "--replaygain: track, album or off, not \"" + o.replaygain + "\"";
    return false;
  }
  // The setting is in hundredths of a decibel: 150 is 1.5 dB, and the range ends at 20 dB either
  // way.
  out.gain.preamp_db = std::clamp(read_int_setting(host, preamp_guid, 0), -2000, 2000) / 100.0;
  out.gain.clip_prevention = read_int_setting(host, noclip_guid, 1) != 0;

  out.silence.skip_start = read_int_setting(host, skip_silence_guid, 0) != 0;
  if (o.skip_silence) out.silence.skip_start = true;
  if (o.no_skip_silence) out.silence.skip_start = false;
  // On/off and length are two settings; a negative length becomes 0, which is off as well.
  out.silence_end_ms = read_int_setting(host, silence_end_guid, 0) != 0
                           ? std::max(0, read_int_setting(host, silence_length_guid, 5000))
                           : 0;
  if (!o.silence_end.empty()) {
    // "0" passes and turns the rule off even where the settings have it on.
    int32_t t = parse_time_text(o.silence_end.c_str());
    if (t == time_error || t < 0) {
      *error = "--silence-end: not a time: " + o.silence_end;
      return false;
    }
    out.silence_end_ms = t;
  }
  // Derived only after the option is applied, so that frames and milliseconds describe the same
  // stretch.
  out.silence.end_frames = silence_frames_for_ms(out.silence_end_ms);
  out.silence.threshold = o.silence_threshold >= 0 ? o.silence_threshold
                                                   : std::clamp(read_int_setting(host, silence_threshold_guid, 0), 0, 32767);
  return true;
}

silence_settings_override::silence_settings_override(component_host& host, const playback_rules& rules) {
  // With the end rule off, the length keeps its stored value and only the on/off setting says so.
  const std::pair<GUID, int32_t> values[] = {
      {skip_silence_guid, rules.silence.skip_start ? 1 : 0},
      {silence_end_guid, rules.silence_end_ms > 0 ? 1 : 0},
      {silence_length_guid, rules.silence_end_ms > 0 ? rules.silence_end_ms : read_int_setting(host, silence_length_guid, 5000)},
      {silence_threshold_guid, rules.silence.threshold},
  };
  for (const auto& [guid, value] : values) {
    cfg_var* var = host.find_setting(guid);
    if (!var) continue;
    std::vector<uint8_t> bytes = le32(value);
    // A setting that already has the value is neither written nor saved, so the destructor touches
    // only what was changed here.
    if (var->get_data() == bytes) continue;
    saved_.emplace_back(var, var->get_data());
    var->set_data(bytes.data(), bytes.size());
  }
}

silence_settings_override::~silence_settings_override() {
  for (auto& [var, bytes] : saved_) var->set_data(bytes.data(), bytes.size());
}

double song_gain_scale(const std::string& path, const gain_settings& settings) {
  if (settings.mode == replaygain_mode::off) return 1.0;
  // The tag lines the player's tag reader hands to its replay-gain parser.
  psf_metadata* md = psf_get_metadata(path.c_str(), &psf_stdio_ops);
  if (!md) return 1.0;  // a file that cannot be read has no gain
  replaygain_info rg;
  // The tag table may be null, which ends the loop at once; slots with an empty key or value are
  // passed over.
  for (size_t i = 0; i < psf_tag_slots && md->tags; i++) {
    const char* key = md->tags->keys[i];
    const char* value = md->tags->values[i];
    if (key[0] && value[0] && string_ascii_istarts_with(key, "replaygain_")) rg.set_from_meta(key, value);
  }
  psf_free_metadata(md);
  return replaygain_scale(rg, settings);
}

std::unique_ptr<song_source> with_silence_rules(std::unique_ptr<song_source> inner, const silence_rules& rules) {
  // A component source is left alone because its decoder applies the silence settings itself, and
  // a second filter would apply them twice. Null goes back unchanged.
  if (!inner || inner->through_component() || !silence_rules_active(rules)) return inner;
  return std::make_unique<silenced_source>(std::move(inner), rules);
}
