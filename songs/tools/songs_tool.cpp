// Build-time tool for the songs:
//   songs_tool generate DIR          sample banks, song data images and tag files
//   songs_tool merge OUT.exe A.exe B.exe       one image holding both texts (registers of A)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/pack_exe.h"
#include "songs/tools/adpcm.h"
#include "songs/tools/song_writer.h"
#include "songs/tools/synth.h"
#include "songs/tools/tone_fixture.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // A failed open leaves the stream in its fail state and the write does not clear it, so the
  // check at the end reports that too. Missing directories are not created.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A bank: header with one entry per sample, then the ADPCM data padded to 64 bytes.
std::vector<uint8_t> make_bank(const std::vector<synth_sample>& samples) {
  bank_header header{};
  header.magic = BANK_MAGIC;
  header.count = uint32_t(samples.size());
  std::vector<uint8_t> data;
  for (size_t i = 0; i < samples.size() && i < BANK_MAX_SAMPLES; ++i) {
    const synth_sample& s = samples[i];
    std::vector<uint8_t> adpcm = adpcm_encode(s.pcm, s.loop, s.loop_block);
    // Offsets count from the start of the sample data, not of the bank, so this must be read
    // before the block is appended.
    header.entries[i].offset = uint32_t(data.size());
    header.entries[i].size = uint32_t(adpcm.size());
    // The tune value is the pitch register setting for note 69 (440 Hz) in 1/256 steps. A sample
    // that sounds at 393.75 Hz at pitch 4096 needs about 4577; a tune_hz of 0 leaves 4096, the
    // sample's own rate.
    double pitch_at_440 = s.tune_hz > 0 ? 4096.0 * 440.0 / s.tune_hz : 4096.0;
    header.entries[i].tune = uint32_t(std::lround(pitch_at_440 * 256.0));
    data.insert(data.end(), adpcm.begin(), adpcm.end());
  }
  data.resize((data.size() + 63) / 64 * 64, 0);
  header.data_size = uint32_t(data.size());
  std::vector<uint8_t> out(sizeof header);
  std::memcpy(out.data(), &header, sizeof header);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A power of 1 gives the amplitudes of a sawtooth: 1, 1/2, 1/3 and so on. A higher power weakens
// the upper harmonics and sounds duller.
std::vector<double> saw_harmonics(int n, double power) {
  std::vector<double> a;
  for (int k = 1; k <= n; ++k) a.push_back(1.0 / std::pow(double(k), power));
  return a;
}

std::vector<synth_sample> bank1_samples() {
  synth_sample lfo = synth_harmonic_loop(1792, 1, {1.0}, 400);
  lfo.tune_hz = 0;  // note 69 plays it at its own rate (24.6 Hz)
  // Samples are stored by their enum value, so this size must grow along with bank1_sample.
  std::vector<synth_sample> s(10);
  s[s_sine] = synth_harmonic_loop(tone_sine_samples, tone_sine_cycles, {1.0}, 24000);
  s[s_saw] = synth_harmonic_loop(224, 2, saw_harmonics(12, 1.0), 22000);
  // Only odd harmonics at 1/k are present, which approximates a square wave.
  s[s_square] = synth_harmonic_loop(224, 2, {1, 0, 1.0 / 3, 0, 1.0 / 5, 0, 1.0 / 7, 0, 1.0 / 9, 0, 1.0 / 11}, 20000);
  s[s_bass] = synth_harmonic_loop(448, 2, saw_harmonics(8, 1.3), 26000);
  s[s_kick] = synth_kick();
  s[s_snare] = synth_snare();
  s[s_hat] = synth_hat();
  s[s_lfo] = lfo;
  s[s_silence] = synth_silence_loop();
  s[s_organ] = synth_harmonic_loop(224, 2, {1, 0.6, 0.35, 0.25, 0, 0.15, 0, 0.1}, 22000);
  return s;
}

std::vector<synth_sample> bank2_samples() {
  std::vector<synth_sample> s(2);
  // 64 and 65 cycles both fit the loop a whole number of times, so it closes without a click. The
  // two beat once per loop, about 6 times a second.
  s[s_pad] = synth_harmonic_loop(7168, 64, saw_harmonics(8, 1.0), 22000, 65, 0.8);
  s[s_bell] = synth_harmonic_loop(7168, 64, {1.0, 0, 0, 0.3}, 24000, 65, 0.3);
  return s;
}

int generate(const std::string& dir) {
  if (!write_file(dir + "/bank1.bin", make_bank(bank1_samples()))) return 1;
  // The text address comes first and the program counter second, so this image holds only samples
  // but names the driver as its entry point.
  exe_registers lib2{SONG_BANK2_BASE, SONG_DRIVER_BASE, 0, 0};
  if (!write_file(dir + "/bank2.exe", exe_build(lib2, make_bank(bank2_samples())))) return 1;
  std::vector<song_definition> songs = all_songs();
  // The prefix affects the output path only, since the title tags were already set from the bare
  // names. The detect directory must exist beforehand.
  for (song_definition& s : detect_songs()) s.name = "detect/" + s.name, songs.push_back(s);
  for (const song_definition& song : songs) {
    exe_registers regs{SONG_DATA_BASE, SONG_DRIVER_BASE, 0, 0};
    if (!write_file(dir + "/" + song.name + ".exe", exe_build(regs, song_image(song)))) return 1;
    std::string tags;
    for (const pack_tag& t : song.tags) tags += t.key + "=" + t.value + "\n";
    if (!write_file(dir + "/" + song.name + ".tags", std::vector<uint8_t>(tags.begin(), tags.end()))) return 1;
  }
  return 0;
}

int merge(const std::string& out, const std::string& a_path, const std::string& b_path) {
  std::vector<uint8_t> a, b;
  // The order matters: header words are read only after both files have loaded and passed
  // exe_check.
  if (!read_file(a_path, a) || !read_file(b_path, b) || !exe_check(a).empty() || !exe_check(b).empty()) return 1;
  uint32_t a_at = exe_word(&a[exe_text_address]), b_at = exe_word(&b[exe_text_address]);
  uint32_t a_end = a_at + uint32_t(a.size() - exe_header_size), b_end = b_at + uint32_t(b.size() - exe_header_size);
  uint32_t start = a_at < b_at ? a_at : b_at, end = a_end > b_end ? a_end : b_end;
  // The text spans from the lower start to the higher end, with zeros in any gap. Texts of 0x800
  // bytes at 0x10000 and 0x20000 give 0x10800 bytes. B is copied second, so it wins where the two
  // overlap.
  std::vector<uint8_t> text(end - start, 0);
  std::memcpy(&text[a_at - start], &a[exe_header_size], a.size() - exe_header_size);
  std::memcpy(&text[b_at - start], &b[exe_header_size], b.size() - exe_header_size);
  exe_registers regs{start, exe_word(&a[exe_pc]), exe_word(&a[exe_gp]), exe_word(&a[exe_sp])};
  return write_file(out, exe_build(regs, text)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Exit code 2 means wrong usage, 1 a failed command and 0 success.
  int rc = 2;
  if (args.size() == 2 && args[0] == "generate") rc = generate(args[1]);
  else if (args.size() == 4 && args[0] == "merge") rc = merge(args[1], args[2], args[3]);
  else std::fprintf(stderr, "usage: songs_tool generate DIR | merge OUT A B\n");
  if (rc == 1) std::fprintf(stderr, "songs_tool: %s failed\n", args.empty() ? "" : args[0].c_str());
  return rc;
}
