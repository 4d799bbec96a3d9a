// Sound processor: 24 ADPCM voices with envelopes, reverb, mixer, output filters,
// sound RAM with its data port and DMA, and the output stage the render pump drives.
#pragma once
#include <cstdint>

struct psx_instance;
struct psf_filter_pipe;
struct spu_deferred;

constexpr uint32_t spu_ram_size = 0x80000;         // 512 KB sound RAM
constexpr uint32_t spu_out_capacity = 8192;        // frames in out_buffer
constexpr uint32_t spu_cycles_per_frame = 384;     // CPU cycles per 44100 Hz frame
constexpr int32_t spu_address_ended = -1;          // current_address of a voice with no next block
constexpr uint32_t spu_irq_none = 0xFFFFFFFF;      // irq_address before the register is written
constexpr uint32_t spu_no_seek = 0xFFFFFFFF;       // seek_target when no seek runs

// Receiver of delivered blocks: (block or null, size in bytes, user value).
using spu_output_callback = void (*)(const int16_t* block, uint32_t bytes, void* user);

struct spu_voice {
  int32_t start_delay;       // frames until a keyed-on voice (re)starts; 0 = none pending
  int32_t block_pos;         // next index into decoded; 28 = block used up
  int32_t position;          // 16.16; integer part = input samples still to fetch
  int32_t step;              // 16.16 increment of position per frame
  int32_t decoded[28];       // samples of the current block, unclamped
  int32_t ring_pos;          // next write index of ring (also the oldest entry)
  int32_t ring[4];           // interpolator input, clamped samples
  int32_t start_address;     // byte address of the first block
  int32_t current_address;   // byte address of the next block, or spu_address_ended
  int32_t loop_address;      // byte address a repeating block continues at
  int32_t on;                // 1 while the voice plays
  int32_t key_off;           // 1 once released
  int32_t requested_rate;    // max(1, pitch * 44100 / 4096), set by the pitch register
  int32_t applied_rate;      // requested_rate from which step was last computed
  int32_t volume_left;       // -16384..16383
  int32_t loop_locked;       // 1 when the loop register was written since the last key-on
  int32_t volume_right;
  int32_t pitch;             // 0..0x3FFF; 0x1000 = one input sample per frame
  int32_t history1, history2;  // last two decoder outputs, newest first, unclamped
  int32_t noise;             // 1: plays the noise generator
  int32_t fm_mode;           // 0 none, 1 pitch-modulated, 2 modulator of the next voice
  int32_t noise_level, noise_counter;
  int32_t adsr_phase;        // 0 attack, 1 decay, 2 sustain
  int32_t attack_exp, attack_rate;
  int32_t decay_rate, sustain_level;
  int32_t sustain_exp, sustain_increase, sustain_rate;
  int32_t release_exp, release_rate;
  int32_t envelope;          // 0..0x7FFFFFFF; audible level is envelope >> 16
  int32_t envelope_level;    // level applied to the last frame
  int32_t envelope_step;     // added to envelope every frame
  int32_t envelope_count;    // frames left before the next plan; 0 = plan next frame
};

struct spu_reverb {
  int32_t work_start;        // first halfword of the work area; 0 = reverb off
  int32_t work_pos;          // current halfword, work_start..0x3FFFF
  int32_t enable_mask;       // bit v: voice v sends to the reverb
  int32_t out_volume_left, out_volume_right;
  // Registers 0x1F801DC0..0x1F801DFE in address order. Offsets are in units of 4 halfwords.
  int32_t apf_offset1, apf_offset2;
  int32_t iir_volume;
  int32_t comb_volume1, comb_volume2, comb_volume3, comb_volume4;
  int32_t wall_volume;
  int32_t apf_volume1, apf_volume2;
  int32_t same_dest_left, same_dest_right;
  int32_t comb1_left, comb1_right, comb2_left, comb2_right;
  int32_t same_src_left, same_src_right;
  int32_t diff_dest_left, diff_dest_right;
  int32_t comb3_left, comb3_right, comb4_left, comb4_right;
  int32_t diff_src_left, diff_src_right;
  int32_t apf1_left, apf1_right, apf2_left, apf2_right;
  int32_t input_volume_left, input_volume_right;
};

struct spu_state {
  uint16_t regs[256];               // last value written to 0x1F801C00 + 2i
  uint8_t sound_ram[spu_ram_size];
  uint32_t irq_address;             // byte address, or spu_irq_none
  int16_t out_buffer[spu_out_capacity * 2];  // interleaved left, right
  uint16_t ctrl;                    // 0x1F801DAA
  uint16_t stat;                    // 0x1F801DAE
  uint16_t irq_reg;                 // 0x1F801DA4
  uint32_t transfer_address;        // data port and DMA byte address; 0xFFFFFFFF at start
  spu_voice voices[24];
  spu_reverb reverb;
  spu_output_callback output_callback;
  void* output_user;
  uint32_t sample_count;            // frames produced since the song began
  uint32_t fade_start, fade_end;    // frame numbers; fade_start 0 = endless
  uint32_t out_frames;              // frames waiting in out_buffer
  uint32_t seek_target;             // spu_no_seek when no seek runs
  uint32_t song_ended;              // 1 once the song's last block is handed over
  psf_filter_pipe* filter_pipe;     // the render pump's filter thread, or null
  int32_t cycle_remainder;          // 0..383 cycles not yet turned into frames
  float eq_state[22];               // equaliser history and coefficients
  int16_t emphasis_prev_left, emphasis_prev_right;
  psx_instance* instance;           // owner, not owned
  int32_t reverb_in_left[8], reverb_in_right[8];
  int32_t reverb_out_left[8], reverb_out_right[8];
  int32_t reverb_in_pos, reverb_out_pos;
  uint32_t rate_table[160];         // envelope rates
  // Watcher of register writes, null when nobody watches: called after each 16-bit write
  // to an even address has taken effect, with (user, address & 0xFFF, value).
  void (*write_observer)(void* user, uint32_t address, uint32_t value);
  void* observer_user;
  spu_deferred* deferred;           // frames whose reverb another thread does, or null
};

// Frames whose reverb and clamp to 16 bits another thread does (the render pump's second one,
// with the output filters): the block path leaves each frame's mix and sends here, at its
// place in out_buffer, when the frame is not faded and fits. Whatever the reverb reads or
// writes that can change meanwhile -- its registers, ctrl bit 7, sound RAM from the work area
// on through the data port or DMA, a voice that may read there -- first calls spu_reverb_sync.
struct spu_deferred {
  int32_t left[spu_out_capacity], right[spu_out_capacity];          // the voices' mix
  int32_t rev_left[spu_out_capacity], rev_right[spu_out_capacity];  // the sends
  uint32_t resolved;           // out_buffer[0, resolved) is final; frames from there on are here
  void (*drain)(void* user);   // returns once the other thread has done all it was given
  void* user;
};

// Register file, state (spu_registers.cpp).
spu_state* spu_create(psx_instance* psx);
void spu_destroy(spu_state* spu);                                   // null ignored
uint32_t spu_read_register(spu_state* spu, uint32_t address);       // 16-bit value
void spu_write_register(spu_state* spu, uint32_t address, uint32_t value);
int32_t spu_volume_rule(uint32_t value);                            // register value -> volume

// Voice engine (spu_voice.cpp).
extern const uint16_t spu_gauss_table[512];
struct spu_gauss_row_table {
  int16_t w[256][4];  // row f: weights for the oldest .. newest of the four samples
};
extern const spu_gauss_row_table spu_gauss_rows;
struct spu_mix {
  int32_t left, right;          // saturated mix of the audible voices
  int32_t rev_left, rev_right;  // unclamped sum of the reverb sends
};
// One frame of all 24 voices, mixed with their volumes.
void spu_mix_voices(spu_state* spu, spu_mix* mix);
// The same for up to spu_block_frames frames at once, voice by voice (spu_voice_block.cpp);
// valid when no voice can read sound RAM that the reverb writes meanwhile.
constexpr uint32_t spu_block_frames = 128;
struct spu_mix_block {
  int32_t left[spu_block_frames], right[spu_block_frames];
  int32_t rev_left[spu_block_frames], rev_right[spu_block_frames];
};
int spu_voices_block_safe(const spu_state* spu, uint32_t frames);
void spu_mix_voices_block(spu_state* spu, uint32_t frames, spu_mix_block* mix);
// One frame of voice v. Returns 1 and stores the sample for the mixer in *out when the voice
// is audible this frame; 0 when it is off, ends now or only modulates the next voice.
int spu_voice_step(spu_state* spu, int v, int32_t* out);
// Decodes the block at address into voice->decoded and moves the voice on past it
// (spu_decode.cpp; recently decoded blocks come from a per-thread memo).
void spu_decode_block(spu_state* spu, spu_voice* voice, uint32_t address);
// The 28 samples of a 16-byte block from the two history values, newest first: the decoder
// itself, without the memo.
void spu_decode_samples(const uint8_t* block, int32_t history1, int32_t history2, int32_t* out);
int32_t spu_interpolate(const spu_voice* voice);
int32_t spu_noise_next(spu_state* spu, spu_voice* voice);
uint32_t spu_noise_step(uint32_t ctrl);  // 1..0x8000 from the noise clock field
// Sets envelope_step and returns the frames (>= 1) for which it holds.
int32_t spu_adsr_plan(spu_state* spu, spu_voice* voice);

// Reverb (spu_reverb.cpp): one frame; may add its output to mix_left and mix_right.
void spu_reverb_step(spu_state* spu, int32_t rev_left, int32_t rev_right,
                     int32_t& mix_left, int32_t& mix_right);
int32_t spu_reverb_wrap(const spu_state* spu, int64_t halfword);    // W(a)
// spu_reverb_step for each of up to spu_block_frames frames, adding to mix_left[f], mix_right[f]
// (both null: the same but for the adding, for frames that are never heard).
void spu_reverb_block(spu_state* spu, uint32_t frames, const int32_t* rev_left,
                      const int32_t* rev_right, int32_t* mix_left, int32_t* mix_right);
// The same with ctrl bit 7 given as on: the thread that runs deferred frames never reads ctrl.
void spu_reverb_block_at(spu_state* spu, int on, uint32_t frames, const int32_t* rev_left,
                         const int32_t* rev_right, int32_t* mix_left, int32_t* mix_right);

// Deferred frames (spu_reverb_defer.cpp). The reverb, ctrl bit 7 as on, and the clamp of count
// frames of mix and sends into out (interleaved); left and right are used up.
void spu_reverb_finish(spu_state* spu, int on, int32_t* left, int32_t* right, const int32_t* rev_left,
                       const int32_t* rev_right, uint32_t count, int16_t* out);
// Takes the reverb back: the other thread finishes what it was given, then the frames of
// out_buffer still deferred are finished here. Nothing without spu->deferred.
void spu_reverb_sync(spu_state* spu);
// spu_reverb_sync when the sound RAM bytes [first, end) may meet the work area (end may lie
// past sound RAM: a transfer that wraps).
void spu_reverb_sync_ram(spu_state* spu, uint64_t first, uint64_t end);
// Each frame clamped to -32767..32767, interleaved into out (spu_mixer.cpp).
void spu_clamp_frames(const int32_t* left, const int32_t* right, uint32_t count, int16_t* out);

// Mixer and output stage (spu_mixer.cpp).
// Turns elapsed CPU cycles into frames in out_buffer; 0 once the song has ended.
// Frames that do not fit into out_buffer are computed and dropped.
int spu_render(spu_state* spu, uint32_t cycles);
// The same, every frame voice by voice (the plain form spu_render's blocks must match).
int spu_render_per_frame(spu_state* spu, uint32_t cycles);
// Play length: 0 = endless (fade_end unchanged); else fade from length to length + fade.
void spu_set_length(spu_state* spu, uint32_t length_ms, uint32_t fade_ms);

// Output filters (spu_filters.cpp), in place, on every frame the song produces.
void spu_emphasis(spu_state* spu, int16_t* frames, uint32_t count);
void spu_equalize(spu_state* spu, int16_t* frames, uint32_t count);
void spu_equalizer_init(spu_state* spu);

// Sound DMA and interrupt (spu_dma.cpp). count <= 0 (as signed) moves nothing.
void spu_dma_to_sound(spu_state* spu, uint32_t main_address, uint32_t count);    // halfwords
void spu_dma_from_sound(spu_state* spu, uint32_t main_address, uint32_t count);  // halfwords
// Raises the sound interrupt when a block decoded at address with flags hits the window.
void spu_irq_test(spu_state* spu, const spu_voice* voice, uint32_t address, uint32_t flags);
