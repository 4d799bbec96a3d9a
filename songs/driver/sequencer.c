/* The sequencer: one command stream per voice, advanced once per tick. */
#include "hardware.h"
#include "song_format.h"

/* Plays a song by stepping per-track byte streams from a periodic tick. sequencer_init must come
   first, as it allocates the tracks and points them into the song data. Each tick counts down
   gates and waits, lets due tracks run commands, and gathers key-on and key-off bits that are
   written once at the end. Voice registers are set as a note is read, while the noise, FM and
   reverb masks persist between ticks. */
extern const struct bank_header bank1;

struct track {
  const uint8_t* next;
  /* Null until a loop mark has run. */
  const uint8_t* loop;
  uint16_t wait; /* ticks until the next command */
  uint16_t gate; /* ticks until key-off; 0 = held */
  uint16_t vol_l, vol_r;
  uint8_t voice, instrument, active, reserved;
};

static struct track* tracks;
static uint32_t track_count;
static const struct song_instrument* instruments;
static uint32_t instrument_count;
/* Null when no valid second bank is in RAM; note_on then drops notes that need it. */
static const struct bank_header* bank2;
static uint32_t noise_mask, fm_mask, reverb_mask;

/* 2^(i/12) x 32768. */
static const uint16_t semitone[12] = {32768, 34716, 36781, 38968, 41285, 43740,
                                      46341, 49097, 52016, 55109, 58386, 61858};

/* Pitch register for a MIDI note, from the sample's register value x 256 at 440 Hz (note 69). */
static uint32_t note_pitch(uint32_t tune, uint32_t note) {
  /* Note 69 gives u = 120, octave 0 and semitone 32768, so the result is tune / 256. Note 81 gives
     octave 1 and shift 22, twice that. */
  uint32_t u = note + 51; /* note - 69 + 120: never negative */
  int32_t octave = (int32_t)(u / 12u) - 10;
  uint64_t p = (uint64_t)tune * semitone[u % 12u]; /* scale 2^23 */
  int32_t shift = 23 - octave;
  /* Adding half of the divisor first rounds to nearest. */
  if (shift > 0)
    p = (p + ((uint64_t)1 << (shift - 1))) >> shift;
  else
    p <<= -shift;
  return p > 0x3FFF ? 0x3FFF : (uint32_t)p;
}

/* Reads bytewise because operands can fall on odd addresses, where a MIPS halfword load would
   fault. */
static uint32_t read16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }

/* Prepares the voice and only marks it in *on; sequencer_tick does the key-on. An invalid
   instrument or sample leaves the voice untouched, yet the caller still takes the note's gate and
   wait. */
static void note_on(struct track* t, uint32_t note, uint32_t* on) {
  if (t->instrument >= instrument_count) return;
  const struct song_instrument* in = &instruments[t->instrument];
  const struct bank_header* bank = in->bank == 2 ? bank2 : &bank1;
  if (!bank || in->sample >= bank->count) return;
  const struct bank_entry* e = &bank->entries[in->sample];
  uint32_t base = in->bank == 2 ? SONG_SPU_BANK2 : SONG_SPU_BANK1;
  uint32_t v = t->voice, bit = 1u << v;
  SPU_VOICE(v, VOICE_VOL_L) = t->vol_l;
  SPU_VOICE(v, VOICE_VOL_R) = t->vol_r;
  SPU_VOICE(v, VOICE_PITCH) = (uint16_t)note_pitch(e->tune, note);
  SPU_VOICE(v, VOICE_START) = (uint16_t)((base + e->offset) >> 3);
  SPU_VOICE(v, VOICE_ADSR1) = in->adsr1;
  SPU_VOICE(v, VOICE_ADSR2) = in->adsr2;
  noise_mask = (in->flags & INSTR_NOISE) ? noise_mask | bit : noise_mask & ~bit;
  /* Voice 0 has no voice below it to modulate it. */
  fm_mask = (in->flags & INSTR_FM) && v > 0 ? fm_mask | bit : fm_mask & ~bit;
  reverb_mask = (in->flags & INSTR_REVERB) ? reverb_mask | bit : reverb_mask & ~bit;
  *on |= bit;
}

/* Runs commands until one makes the track wait; at most 64 per tick. */
static void run_track(struct track* t, uint32_t* on) {
  /* The budget ends a loop that contains no wait; the track resumes on the next tick. */
  for (int budget = 0; budget < 64 && t->active && t->wait == 0; ++budget) {
    const uint8_t* p = t->next;
    uint32_t cmd = p[0];
    if (cmd < 0x80) {
      note_on(t, cmd, on);
      t->gate = (uint16_t)read16(p + 1);
      t->wait = (uint16_t)read16(p + 3);
      t->next = p + 5;
    } else if (cmd == CMD_REST) {
      t->wait = (uint16_t)read16(p + 1);
      t->next = p + 3;
    } else if (cmd == CMD_INSTRUMENT) {
      t->instrument = p[1];
      t->next = p + 2;
    } else if (cmd == CMD_VOLUME) {
      /* Takes effect at the next note, since only note_on writes the volume registers. */
      t->vol_l = (uint16_t)(p[1] << 7);
      t->vol_r = (uint16_t)(p[2] << 7);
      t->next = p + 3;
    } else if (cmd == CMD_LOOP_MARK) {
      t->next = p + 1;
      t->loop = t->next;
    } else if (cmd == CMD_LOOP_JUMP && t->loop) {
      t->next = t->loop;
    } else {
      /* Reached by CMD_END, an unknown command, or a loop jump with no mark set. */
      t->active = 0;
    }
  }
}

void sequencer_init(const struct song_header* song) {
  const uint8_t* base = (const uint8_t*)song;
  const struct bank_header* b2 = (const struct bank_header*)SONG_BANK2_BASE;
  bank2 = b2->magic == BANK_MAGIC ? b2 : 0;
  instruments = (const struct song_instrument*)(base + song->instruments);
  instrument_count = song->instrument_count;
  track_count = song->track_count > SONG_MAX_TRACKS ? SONG_MAX_TRACKS : song->track_count;
  tracks = (struct track*)malloc(track_count * sizeof(struct track));
  for (uint32_t i = 0; i < track_count; ++i) {
    struct track* t = &tracks[i];
    t->next = base + song->tracks[i];
    t->loop = 0;
    /* Zero makes the first tick run commands at once. */
    t->wait = 0;
    t->gate = 0;
    t->vol_l = 0x3F80;
    t->vol_r = 0x3F80;
    /* Keeps the voice within 0-23, so mask shifts and register addresses stay in range. */
    t->voice = (uint8_t)(song->track_voice[i] % 24u);
    t->instrument = 0;
    t->active = 1;
    t->reserved = 0;
  }
}

void sequencer_tick(void) {
  uint32_t on = 0, off = 0;
  for (uint32_t i = 0; i < track_count; ++i) {
    struct track* t = &tracks[i];
    if (!t->active) continue;
    if (t->gate && --t->gate == 0) off |= 1u << t->voice;
    /* A wait of 1 reaches 0 here and falls through, so the next command runs on this tick. */
    if (t->wait && --t->wait) continue;
    run_track(t, &on);
  }
  /* With gate 4 and wait 4, the old note ends on the tick the next one starts; key-on wins. */
  off &= ~on;
  /* The mode masks go out before key-on so that new notes start with their own settings. */
  SPU_NOISE_LO = (uint16_t)noise_mask;
  SPU_NOISE_HI = (uint16_t)(noise_mask >> 16);
  SPU_FM_LO = (uint16_t)fm_mask;
  SPU_FM_HI = (uint16_t)(fm_mask >> 16);
  SPU_REVERB_ON_LO = (uint16_t)reverb_mask;
  SPU_REVERB_ON_HI = (uint16_t)(reverb_mask >> 16);
  if (off) {
    SPU_KEY_OFF_LO = (uint16_t)off;
    SPU_KEY_OFF_HI = (uint16_t)(off >> 16);
  }
  if (on) {
    SPU_KEY_ON_LO = (uint16_t)on;
    SPU_KEY_ON_HI = (uint16_t)(on >> 16);
  }
}
