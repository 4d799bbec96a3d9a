/* Song data and sample banks as the Kelvo driver reads them from RAM. Shared by the driver
   (C, MIPS) and the build tool that writes them (C++). Little-endian, naturally aligned. */
#ifndef KELVO_SONG_FORMAT_H
#define KELVO_SONG_FORMAT_H
#include <stdint.h>

/* RAM layout: the driver (code and bank 1) from 0x80010000, song data and bank 2 at fixed
   addresses so that a MiniPSF's text lands there, then the heap, then the stacks. */
#define SONG_DRIVER_BASE 0x80010000u
#define SONG_DATA_BASE 0x80080000u
#define SONG_BANK2_BASE 0x800C0000u
#define SONG_HEAP_BASE 0x80100000u
#define SONG_HEAP_SIZE 0x00080000u

/* Sound RAM: bank 1 from 0x1000, bank 2 from 0x40000, the reverb work area at the top. */
#define SONG_SPU_BANK1 0x1000u
#define SONG_SPU_BANK2 0x40000u

#define SONG_MAGIC 0x474E534Bu /* "KSNG" */
#define BANK_MAGIC 0x4B4E424Bu /* "KBNK" */

#define SONG_MAX_TRACKS 24
#define BANK_MAX_SAMPLES 32

/* How the sequencer is paced. */
#define SONG_PACE_VSYNC 0        /* vertical-blank event, handler called by the kernel */
#define SONG_PACE_RCNT2 1        /* root counter 2 event at tick_target (clock / 8) */
#define SONG_PACE_VSYNC_HOOK 2   /* vertical blank through HookEntryInt, ends in ReturnFromException */

/* Reverb presets the driver carries. */
#define SONG_REVERB_OFF 0
#define SONG_REVERB_STUDIO_LARGE 1
#define SONG_REVERB_HALL 2

/* A sample bank: header, entries, then the ADPCM data (a multiple of 64 bytes). */
struct bank_entry {
  uint32_t offset; /* bytes from the start of the ADPCM data */
  uint32_t size;   /* bytes */
  uint32_t tune;   /* pitch register value x 256 that plays the sample at 440 Hz */
  uint32_t reserved;
};

struct bank_header {
  uint32_t magic;
  uint32_t count;
  uint32_t data_size;
  uint32_t reserved;
  struct bank_entry entries[BANK_MAX_SAMPLES];
};

/* Instrument flags. */
#define INSTR_NOISE 0x01  /* the voice plays the noise generator */
#define INSTR_REVERB 0x02 /* the voice sends to the reverb */
#define INSTR_FM 0x04     /* the voice's pitch is modulated by the voice below it */

struct song_instrument {
  uint8_t bank;   /* 1 or 2 */
  uint8_t sample; /* entry in that bank */
  uint8_t flags;
  uint8_t reserved;
  uint16_t adsr1;
  uint16_t adsr2;
};

struct song_header {
  uint32_t magic;
  uint16_t pacing;
  uint16_t tick_target; /* root counter 2 target when paced by it */
  uint16_t reverb;      /* SONG_REVERB_* */
  int16_t reverb_volume;
  uint16_t track_count;
  uint16_t instrument_count;
  uint32_t instruments; /* byte offset from the header of the instrument array */
  uint32_t tracks[SONG_MAX_TRACKS]; /* byte offset of each track's commands */
  uint8_t track_voice[SONG_MAX_TRACKS];
};

/* Track commands. A note is its number (0-127) followed by gate and wait, each a 16-bit
   little-endian tick count: key on now, key off after gate ticks, next command after wait. */
#define CMD_REST 0x80      /* wait (u16) */
#define CMD_INSTRUMENT 0x81 /* index (u8) */
#define CMD_VOLUME 0x82    /* left, right (u8 each, 0-127; register = value << 7) */
#define CMD_LOOP_MARK 0x83 /* LOOP_JUMP continues here */
#define CMD_LOOP_JUMP 0x84 /* forever */
#define CMD_END 0xFF       /* the track stops */

#endif
