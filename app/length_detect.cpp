#include "app/length_detect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "module/psf_module.h"
#include "spu/spu.h"

namespace {

constexpr uint64_t cycles_per_frame = spu_cycles_per_frame;
constexpr uint64_t rate = 44100;
constexpr int audible_level = 16;  // |sample| at least this is heard (-66 dB): reverb settles below
constexpr uint32_t bin_frames = 16;              // frames per stored loudness bin
constexpr uint32_t window_frames = 1024;         // loudness windows compared between passes
constexpr double window_tolerance_db = 3.0;
constexpr double least_agreement = 0.6;
constexpr uint64_t check_frames = 20 * rate;     // analysis interval while running
constexpr uint64_t end_silence = 60 * rate;      // silence without notes that ends a song early
constexpr uint64_t final_silence = 10 * rate;    // least silence to call an end at the bound
constexpr uint64_t jitter_cycles = 2 * cycles_per_frame;  // event timing slack between passes

constexpr uint64_t setup_cycles = 4096;  // a voice's settings this soon before its key-on belong to it

constexpr size_t most_events = size_t(1) << 22;  // 64 MB; a run stops there
constexpr uint64_t key_on_bit = 1ull << 63;
constexpr uint64_t setup_bit = 1ull << 62;  // a voice setting that a key-on soon after takes over
constexpr uint64_t voice_bits = 0x1F;       // 1 + the voice whose note the event belongs to; 0 none

struct event {
  uint64_t cycle;  // CPU cycles since the song began
  uint64_t key;    // what happened, hashed, with key_on_bit, setup_bit and voice_bits
};

struct recorder {
  spu_state* spu = nullptr;
  uint32_t last_cycle = 0;
  uint64_t cycle = 0;  // 64-bit extension of the CPU's cycle counter
  uint16_t shadow[256] = {};
  std::vector<event> events;
  uint64_t note[24] = {};    // per voice: the key of its latest key-on, 0 before the first
  uint64_t last_key_on = 0;  // cycle of the latest key-on
  bool any_key_on = false;

  void tick() {
    uint32_t c = spu->instance->cpu.cycle;
    cycle += uint32_t(c - last_cycle);
    last_cycle = c;
  }
  void add(uint64_t key, int voice = -1, bool setup = false) {
    events.push_back({cycle, (key & ~(key_on_bit | setup_bit | voice_bits)) | (setup ? setup_bit : 0) | uint64_t(voice + 1)});
  }
};

uint64_t mix(uint64_t h, uint64_t v) {
  uint64_t z = h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t mask32(const recorder& r, uint32_t lo_address) {
  uint32_t i = (lo_address - 0xC00) >> 1;
  return r.shadow[i] | uint32_t(r.shadow[i + 1]) << 16;
}

// A key-on carries the voice's settings as they stand, what it will play; changes to them
// just before it are part of it and leave the stream.
void key_on(recorder& r, int first, uint32_t bits) {
  uint32_t noise = mask32(r, 0xD94), fm = mask32(r, 0xD90), reverb = mask32(r, 0xD98);
  for (int i = 0; i < 16 && first + i < 24; ++i) {
    if (!(bits >> i & 1)) continue;
    int v = first + i;
    std::vector<event>& e = r.events;
    for (size_t j = e.size(); j-- > 0 && e[j].cycle + setup_cycles >= r.cycle;)
      if ((e[j].key & voice_bits) == uint64_t(v + 1) && (e[j].key & setup_bit)) e.erase(e.begin() + std::ptrdiff_t(j));
    uint64_t h = mix(2, uint64_t(v));
    for (int k = 0; k < 8; ++k)
      if (k != 6) h = mix(h, r.shadow[v * 8 + k]);  // all but the envelope register
    h = mix(h, (noise >> v & 1) | (fm >> v & 1) << 1 | (fm >> (v + 1) & 1) << 2 | (reverb >> v & 1) << 3);
    r.note[v] = h | 1;
    e.push_back({r.cycle, ((h | key_on_bit) & ~(setup_bit | voice_bits)) | uint64_t(v + 1)});
    r.last_key_on = r.cycle;
    r.any_key_on = true;
  }
}

// What a register write adds to the stream. Voice settings and per-voice bits count once the
// voice has been keyed on, tied to the note it plays; no look at the sound processor's own
// state, so the stream is the same on every pass whatever the timing within a frame.
void observe(void* user, uint32_t a, uint32_t value) {
  recorder& r = *static_cast<recorder*>(user);
  r.tick();
  uint32_t index = (a - 0xC00) >> 1;
  uint32_t prev = r.shadow[index];
  r.shadow[index] = uint16_t(value);
  if (a < 0xD80) {
    int v = int(a >> 4) - 0xC0;
    if ((a & 0xF) != 0xC && value != prev && r.note[v]) r.add(mix(r.note[v], uint64_t(a) << 16 | value), v, true);
    return;
  }
  switch (a) {
    case 0xD88: key_on(r, 0, value); return;
    case 0xD8A: key_on(r, 16, value & 0xFF); return;
    case 0xD8C:
    case 0xD8E:
      for (int i = 0, first = a == 0xD8E ? 16 : 0; i < 16 && first + i < 24; ++i)
        if ((value >> i & 1) && r.note[first + i]) r.add(mix(r.note[first + i], 3), first + i);
      return;
    case 0xD90:
    case 0xD92:
    case 0xD94:
    case 0xD96:
    case 0xD98:
    case 0xD9A: {
      int first = (a & 2) ? 16 : 0;
      bool fm = a <= 0xD92;  // the bit of voice v also makes voice v - 1 its modulator
      for (int i = 0; i < 16 && first + i < 24; ++i) {
        int v = first + i;
        if (!((prev ^ value) >> i & 1)) continue;
        uint64_t below = fm && v > 0 ? r.note[v - 1] : 0;
        if (r.note[v] || below)
          r.add(mix(r.note[v] ^ below * 3, uint64_t(a) << 24 | uint64_t(v) << 8 | (value >> i & 1)), v, true);
      }
      return;
    }
    case 0xD9C:
    case 0xD9E:
    case 0xDAE: return;  // no effect on the sound
    case 0xDA6:
    case 0xDA8: r.add(mix(5, uint64_t(a) << 16 | value)); return;  // sound RAM uploads
    default:
      if (value != prev) r.add(mix(6, uint64_t(a) << 16 | value));
      return;
  }
}

// z[i]: length of the longest common prefix of s and s[i..].
std::vector<uint32_t> z_function(const std::vector<uint64_t>& s) {
  const size_t n = s.size();
  std::vector<uint32_t> z(n, 0);
  if (n) z[0] = uint32_t(n);
  for (size_t i = 1, l = 0, r = 0; i < n; ++i) {
    if (i < r) z[i] = uint32_t(std::min<size_t>(r - i, z[i - l]));
    while (i + z[i] < n && s[z[i]] == s[i + z[i]]) ++z[i];
    if (i + z[i] > r) l = i, r = i + z[i];
  }
  return z;
}

struct loop_candidate {
  bool found = false;
  size_t first = 0;     // index of the first event of the first pass
  uint64_t start = 0;   // its cycle
  uint64_t period = 0;  // cycles of one pass
  double passes = 0;
};

bool note_event(uint64_t key) { return (key & voice_bits) && !(key & key_on_bit); }

// Cycle of the key-on whose note the event at index belongs to; 0 when none is recorded.
uint64_t note_start(const std::vector<event>& e, size_t index) {
  const uint64_t voice = e[index].key & voice_bits;
  for (size_t k = index; k-- > 0;)
    if ((e[k].key & key_on_bit) && (e[k].key & voice_bits) == voice) return e[k].cycle;
  return 0;
}

// The repetition of the events from first on, q events later, followed further back, letting
// either pass have events of notes keyed on before the start (a note held over the loop
// point, one from the intro): such tails differ as reverb tails do. Returns the new first.
size_t extend_back(const std::vector<event>& e, size_t first, size_t q, uint64_t period) {
  size_t start = first, start2 = first + q, i = first, j = first + q;  // i, j: one past the next pair
  uint64_t tail1 = 0, tail2 = 0;                  // latest key-on of a tail skipped in each pass
  while (i > 0 && j > first) {
    const event &a = e[i - 1], &b = e[j - 1];
    const uint64_t d = b.cycle - a.cycle;
    if (a.key == b.key && d + jitter_cycles >= period && d <= period + jitter_cycles) {
      if (a.cycle <= tail1 || b.cycle <= tail2) break;  // a skipped tail's note would begin inside
      start = --i, start2 = --j;
    } else if (note_event(b.key) && note_start(e, j - 1) < e[start2].cycle) {
      tail2 = std::max(tail2, note_start(e, j - 1)), --j;
    } else if (note_event(a.key) && note_start(e, i - 1) < e[start].cycle) {
      tail1 = std::max(tail1, note_start(e, i - 1)), --i;
    } else {
      break;
    }
  }
  // The loop begins no earlier than its key-ons repeat, whatever the tails allowed.
  auto previous_key_on = [&](size_t k) {
    while (k-- > 0)
      if (e[k].key & key_on_bit) return k;
    return e.size();
  };
  size_t a = first;
  while (a + q < e.size() && !(e[a].key & key_on_bit)) ++a;
  if (a + q >= e.size()) return start;
  size_t b = a + q, earliest = a;  // in the exact tail, event k repeats as event k + q
  for (;;) {
    size_t pa = previous_key_on(a), pb = previous_key_on(b);
    if (pa == e.size() || pb == e.size() || e[pa].key != e[pb].key) break;
    const uint64_t d = e[pb].cycle - e[pa].cycle;
    if (d + jitter_cycles < period || d > period + jitter_cycles) break;
    earliest = a = pa, b = pb;
  }
  return std::max(start, earliest);
}

// The stream's tail that repeats to the end of the run: of every event period q whose tail
// spans at least two passes with steady timing and with a key-on in each pass, the one that
// starts earliest (then the shortest). end is the run's cycle count.
loop_candidate find_loop(const recorder& r, uint64_t end) {
  loop_candidate best;
  const std::vector<event>& e = r.events;
  const size_t n = e.size();
  if (n < 2) return best;
  std::vector<uint64_t> reversed(n);
  for (size_t i = 0; i < n; ++i) reversed[i] = e[n - 1 - i].key;
  const std::vector<uint32_t> z = z_function(reversed);
  std::vector<uint32_t> key_ons(n + 1, 0);  // key_ons[i]: key-ons among events [0, i)
  for (size_t i = 0; i < n; ++i) key_ons[i + 1] = key_ons[i] + uint32_t(e[i].key >> 63);
  for (size_t q = 1; q * 2 <= n; ++q) {
    size_t len = std::min(n, q + z[q]);
    if (len < 2 * q) continue;
    size_t first = n - len;
    const uint64_t period = e[n - 1].cycle - e[n - 1 - q].cycle;
    if (period == 0 || e[n - q].cycle + period + jitter_cycles < end) continue;  // the stream stopped
    for (size_t i = n - 1 - q + 1; i-- > first;) {
      uint64_t d = e[i + q].cycle - e[i].cycle;
      if (d + jitter_cycles < period || d > period + jitter_cycles) {
        first = i + 1;
        break;
      }
    }
    if (n - first < 2 * q) continue;
    first = extend_back(e, first, q, period);
    if (key_ons[first + q] == key_ons[first]) continue;
    double passes = double(end - e[first].cycle) / double(period);
    if (passes < 2) continue;
    if (!best.found || first < best.first) best = {true, first, e[first].cycle, period, passes};
  }
  return best;
}

struct run_state {
  std::vector<float> bins;     // sum of squares of both channels per bin_frames frames
  uint64_t frames = 0;
  uint64_t last_audible = 0;   // frame after the last audible one
  double bin_sum = 0;
  uint32_t bin_fill = 0;
};

void take_block(run_state& s, const int16_t* block, uint32_t n) {
  for (uint32_t f = 0; f < n; ++f) {
    int l = block[2 * f], rr = block[2 * f + 1];
    if (std::abs(l) >= audible_level || std::abs(rr) >= audible_level) s.last_audible = s.frames + f + 1;
    s.bin_sum += double(l) * l + double(rr) * rr;
    if (++s.bin_fill == bin_frames) {
      s.bins.push_back(float(s.bin_sum));
      s.bin_sum = 0;
      s.bin_fill = 0;
    }
  }
  s.frames += n;
}

// Mean square over window_frames frames from frame at (whole bins).
double window_energy(const run_state& s, uint64_t at) {
  size_t b = size_t(at / bin_frames), count = window_frames / bin_frames;
  double sum = 0;
  for (size_t i = b; i < b + count && i < s.bins.size(); ++i) sum += s.bins[i];
  return sum / (2.0 * window_frames);
}

struct agreement_result {
  double share = 0;
  bool silent = true;  // the later pass is silent throughout
};

// How much of pass b's loudness matches pass a's, window by window.
agreement_result compare_passes(const run_state& s, uint64_t a, uint64_t b, uint64_t length) {
  agreement_result out;
  const double quiet = double(audible_level) * audible_level;
  size_t total = 0, same = 0;
  for (uint64_t w = 0; w + window_frames <= length && b + w + window_frames <= s.frames; w += window_frames) {
    double ea = window_energy(s, a + w), eb = window_energy(s, b + w);
    ++total;
    if (eb >= quiet) out.silent = false;
    if ((ea < quiet && eb < quiet) ||
        std::fabs(10 * std::log10(ea + 1) - 10 * std::log10(eb + 1)) <= window_tolerance_db)
      ++same;
  }
  out.share = total ? double(same) / double(total) : 0;
  return out;
}

uint32_t ms_of_frames_ceil_tenth(uint64_t frames) {
  uint64_t tenths = (frames * 10 + rate - 1) / rate;
  return uint32_t(std::min<uint64_t>(tenths * 100, 0x7FFFFFFF));
}

// The verdict from what was seen so far; final at the bound. false: keep running.
bool decide(const recorder& r, const run_state& s, const detect_options& o, bool final, detect_report& out) {
  const uint64_t end_cycle = r.cycle;
  loop_candidate loop = find_loop(r, end_cycle);
  const uint64_t silence = s.frames - s.last_audible;
  const uint64_t last_key_on_frame = r.last_key_on / cycles_per_frame;
  const bool notes_stopped = !r.any_key_on || last_key_on_frame <= s.last_audible;
  if (loop.found && (loop.passes >= 3 || final)) {
    const uint64_t start = loop.start / cycles_per_frame;
    const uint64_t length = (loop.period + cycles_per_frame / 2) / cycles_per_frame;
    // The first pass may carry the intro's tails: compare the second and third when heard.
    uint64_t a = loop.passes >= 3 ? start + length : start;
    agreement_result agree = compare_passes(s, a, a + length, length);
    if (agree.silent) {
      if (s.last_audible == 0) {
        out.reason = "no sound";
      } else {
        out.kind = detect_kind::end;
        out.end = s.last_audible;
        out.confidence = 0.9;
      }
    } else if (agree.share < least_agreement) {
      out.reason = "the output does not repeat with the notes";
      out.agreement = agree.share;
    } else {
      out.kind = detect_kind::loop;
      out.loop_start = start;
      out.loop_length = length;
      out.passes = loop.passes;
      out.agreement = agree.share;
      out.confidence = (loop.passes >= 3 ? 1.0 : 0.8) * agree.share;
    }
    return true;
  }
  if (s.last_audible > 0 && notes_stopped && silence >= (final ? final_silence : end_silence)) {
    out.kind = detect_kind::end;
    out.end = s.last_audible;
    out.confidence = std::min(1.0, double(silence) / double(end_silence));
    return true;
  }
  if (s.last_audible == 0 && !r.any_key_on && s.frames >= end_silence) {
    out.reason = "no sound";  // not a note in a minute: a silent program
    return true;
  }
  if (!final) return false;
  if (s.last_audible == 0)
    out.reason = "no sound";
  else if (notes_stopped && silence < final_silence && r.any_key_on &&
           s.frames - last_key_on_frame >= final_silence)
    out.reason = "a sound holds with no further notes";
  else
    out.reason = "no repetition within the time run";
  return true;
}

}  // namespace

const char* detect_kind_name(detect_kind kind) {
  switch (kind) {
    case detect_kind::loop: return "loop";
    case detect_kind::end: return "end";
    default: return "undetermined";
  }
}

uint64_t detect_frames_ms(uint64_t frames) { return (frames * 1000 + rate / 2) / rate; }

detect_report length_detect(psf_module* module, const detect_options& options,
                            const std::function<void(uint64_t)>& progress) {
  detect_report out;
  psx_instance* psx = &module->instance;
  if (!psx->spu) {
    out.reason = "the song does not run";
    return out;
  }
  spu_set_length(psx->spu, 0, 0);  // endless: the bound below ends the run
  recorder r;
  r.spu = psx->spu;
  r.last_cycle = psx->cpu.cycle;
  std::memcpy(r.shadow, psx->spu->regs, sizeof r.shadow);
  psx->spu->write_observer = observe;
  psx->spu->observer_user = &r;

  run_state s;
  const uint64_t max_frames = uint64_t(options.max_ms) * 441 / 10;
  s.bins.reserve(size_t(std::min<uint64_t>(max_frames, 120 * rate) / bin_frames + 1));
  uint64_t next_check = check_frames;
  bool decided = false;
  while (s.frames < max_frames && r.events.size() < most_events) {
    int16_t* block = nullptr;
    uint32_t n = module->render(psx, &block);
    if (n == 0) break;  // cannot happen with no length, but the pump may say so
    r.tick();
    take_block(s, block, n);
    if (s.frames >= next_check) {
      next_check += check_frames;
      if (progress) progress(s.frames);
      if ((decided = decide(r, s, options, false, out))) break;
    }
  }
  if (psx->spu) psx->spu->write_observer = nullptr;
  if (!decided) decide(r, s, options, true, out);
  if (out.kind == detect_kind::undetermined && r.events.size() >= most_events)
    out.reason = "more sound processor activity than can be followed";
  out.frames_run = s.frames;
  out.events = r.events.size();
  if (out.kind == detect_kind::loop) {
    uint64_t frames = out.loop_start + uint64_t(options.loops) * out.loop_length;
    out.length_ms = uint32_t(std::min<uint64_t>(detect_frames_ms(frames), 0x7FFFFFFF));
    out.fade_ms = options.fade_ms;
  } else if (out.kind == detect_kind::end) {
    out.length_ms = ms_of_frames_ceil_tenth(out.end);
    out.fade_ms = 0;
  }
  return out;
}
