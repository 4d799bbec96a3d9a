// Demo PSF2 module: one square-wave voice whose pitch follows a short phrase, paced by
// root counter 2 at 100 Hz. The start function sets everything up and returns; the tick
// handler does the rest from the timer interrupt.
#include <stdint.h>

#define REG16(a) (*(volatile uint16_t*)(uintptr_t)(a))
#define VOICE(v, k) REG16(0x1F801C00u + 16u * (v) + (k))
#define SPU_MAIN_LEFT REG16(0x1F801D80)
#define SPU_MAIN_RIGHT REG16(0x1F801D82)
#define SPU_KEY_ON REG16(0x1F801D88)
#define SPU_KEY_OFF REG16(0x1F801D8C)
#define SPU_TRANSFER_ADDRESS REG16(0x1F801DA6)
#define SPU_DATA REG16(0x1F801DA8)
#define SPU_CTRL REG16(0x1F801DAA)

// Kernel calls (kernel.S).
int bios_b0_02(int counter, int target, int flags);
int bios_b0_04(int counter);
int OpenEvent(uint32_t event_class, uint32_t spec, uint32_t mode, void (*handler)(void));
int EnableEvent(int handle);
void enable_interrupts(void);

// Sample at sound-RAM byte 0x1000: two ADPCM blocks (filter 0, shift 0), 28 samples of
// +12288 then 28 of -12288, looping: a square wave with a period of 56 samples, so a
// pitch register value p sounds at p * 44100 / 4096 / 56 Hz.
#define SAMPLE_ADDRESS 0x1000u

// Pitch register values and lengths in ticks (10 ms each). The frequency tests in
// tests/psf2_song_test.cpp check 440.08 Hz and 659.26 Hz.
struct note {
  uint16_t pitch;
  uint16_t ticks;
};
static const struct note phrase[] = {
    {2289, 120},  // A4: 1.2 s
    {3429, 100},  // E5: 1.0 s, then key off
};
#define PHRASE_LENGTH (sizeof phrase / sizeof phrase[0])

static uint32_t note_index;
static uint32_t ticks_left;
volatile uint32_t tick_count;

static void upload_sample(void) {
  SPU_TRANSFER_ADDRESS = SAMPLE_ADDRESS / 8;
  SPU_DATA = 0x0400;  // shift 0, filter 0; flags: loop start
  for (int i = 0; i < 7; ++i) SPU_DATA = 0x3333;  // nibble 3: 3 << 12
  SPU_DATA = 0x0300;  // flags: end + repeat (back to the loop start)
  for (int i = 0; i < 7; ++i) SPU_DATA = 0xDDDD;  // nibble -3
}

static void on_tick(void) {
  tick_count += 1;
  if (note_index >= PHRASE_LENGTH || --ticks_left != 0) return;
  note_index += 1;
  if (note_index < PHRASE_LENGTH) {
    VOICE(0, 0x4) = phrase[note_index].pitch;
    ticks_left = phrase[note_index].ticks;
  } else {
    SPU_KEY_OFF = 1;
  }
}

// Read at run time, so the module also holds a relocated data word (R_MIPS_32).
void (*tick_handler)(void) = on_tick;

int _start(int argc, char** argv) {
  (void)argc;
  (void)argv;
  SPU_CTRL = 0xC000;  // on, unmuted
  SPU_MAIN_LEFT = 0x3FFF;
  SPU_MAIN_RIGHT = 0x3FFF;
  upload_sample();

  VOICE(0, 0x0) = 0x3FFF;  // left volume
  VOICE(0, 0x2) = 0x3FFF;  // right volume
  VOICE(0, 0x4) = phrase[0].pitch;
  VOICE(0, 0x6) = SAMPLE_ADDRESS / 8;
  VOICE(0, 0x8) = 0x000F;  // fastest attack, sustain level 15
  VOICE(0, 0xA) = 0x1FCC;  // sustain held, linear release rate 12
  note_index = 0;
  ticks_left = phrase[0].ticks;
  SPU_KEY_ON = 1;

  // Root counter 2: clock / 8, repeating at target 42336: 169344 cycles = 10 ms.
  bios_b0_02(2, 42336, 0x1000 | 0x100 | 0x1);
  EnableEvent(OpenEvent(0xF2000002, 0x0002, 0x1000, tick_handler));
  bios_b0_04(2);
  enable_interrupts();
  return 0;
}
