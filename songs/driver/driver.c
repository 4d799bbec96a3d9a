/* Kelvo sound driver: sets up the sound processor, uploads the sample banks, loads the reverb
   preset the song asks for and starts the timer that paces the sequencer. */
#include "hardware.h"
#include "song_format.h"

extern const struct bank_header bank1;

/* Reverb presets: work-area start register, then the 32 registers from 0x1F801DC0 on. */
static const uint16_t reverb_studio_large[33] = {
    0xF204, /* (0x80000 - 0x6FE0) / 8 */
    0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680, 0x5680, 0x52C0, 0x0DFB,
    0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973, 0x0B59, 0x08DA, 0x08D9, 0x05E9, 0x07EC, 0x04B0,
    0x06EF, 0x03D2, 0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA, 0x8000, 0x8000};
static const uint16_t reverb_hall[33] = {
    0xEA44, /* (0x80000 - 0xADE0) / 8 */
    0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000, 0x6000, 0x5C00, 0x15BA,
    0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1, 0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4, 0x07C1,
    0x0A00, 0x06CD, 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A, 0x8000, 0x8000};

static uint32_t hook_buffer[12];  /* ra, sp, fp, s0-s7, gp */
static uint32_t hook_stack[512];

/* The compiler may call these for plain loops and copies. */
void* memset(void* d, int c, uint32_t n) {
  uint8_t* p = (uint8_t*)d;
  while (n--) *p++ = (uint8_t)c;
  return d;
}

void* memcpy(void* d, const void* s, uint32_t n) {
  uint8_t* p = (uint8_t*)d;
  const uint8_t* q = (const uint8_t*)s;
  while (n--) *p++ = *q++;
  return d;
}

/* Waits (boundedly) until the sound processor's transfer is no longer busy. */
static void spu_wait_transfer(void) {
  for (int i = 0; i < 1000 && (SPU_STAT & 0x0400u); ++i) {
  }
}

static void spu_init(void) {
  SPU_CTRL = 0;
  SPU_MAIN_VOL_L = 0x3FFF;
  SPU_MAIN_VOL_R = 0x3FFF;
  SPU_REVERB_VOL_L = 0;
  SPU_REVERB_VOL_R = 0;
  SPU_KEY_OFF_LO = 0xFFFF;
  SPU_KEY_OFF_HI = 0x00FF;
  SPU_FM_LO = 0;
  SPU_FM_HI = 0;
  SPU_NOISE_LO = 0;
  SPU_NOISE_HI = 0;
  SPU_REVERB_ON_LO = 0;
  SPU_REVERB_ON_HI = 0;
  for (uint32_t v = 0; v < 24; ++v) {
    SPU_VOICE(v, VOICE_VOL_L) = 0;
    SPU_VOICE(v, VOICE_VOL_R) = 0;
    SPU_VOICE(v, VOICE_PITCH) = 0x1000;
    SPU_VOICE(v, VOICE_ADSR1) = 0x00FF;
    SPU_VOICE(v, VOICE_ADSR2) = 0x0000;
  }
  SPU_CTRL = SPU_CTRL_ENABLE;
}

/* Sound DMA (channel 4) of whole 64-byte blocks from RAM to sound RAM. */
static void upload_dma(const void* source, uint32_t spu_address, uint32_t bytes) {
  SPU_CTRL = (uint16_t)((SPU_CTRL & ~0x0030u) | SPU_CTRL_DMA_WRITE);
  SPU_TRANSFER_ADDR = (uint16_t)(spu_address >> 3);
  DPCR |= 0x000B0000u; /* channel 4 on, priority 3 */
  D4_MADR = (uint32_t)source & 0x00FFFFFFu;
  D4_BCR = ((bytes / 64u) << 16) | 16u;
  D4_CHCR = 0x01000201u;
  for (int i = 0; i < 100000 && (D4_CHCR & 0x01000000u); ++i) {
  }
  SPU_CTRL = (uint16_t)(SPU_CTRL & ~0x0030u);
}

/* The data port, 32 halfwords at a time as the transfer FIFO takes them. */
static void upload_port(const uint16_t* source, uint32_t spu_address, uint32_t bytes) {
  uint32_t n = bytes / 2u;
  SPU_CTRL = (uint16_t)(SPU_CTRL & ~0x0030u);
  SPU_TRANSFER_ADDR = (uint16_t)(spu_address >> 3);
  for (uint32_t i = 0; i < n; i += 32u) {
    for (uint32_t j = i; j < i + 32u && j < n; ++j) SPU_DATA = source[j];
    SPU_CTRL = (uint16_t)(SPU_CTRL | SPU_CTRL_MANUAL_WRITE);
    spu_wait_transfer();
    SPU_CTRL = (uint16_t)(SPU_CTRL & ~0x0030u);
  }
}

static void reverb_init(uint32_t preset, int16_t volume) {
  const uint16_t* p = preset == SONG_REVERB_HALL ? reverb_hall : reverb_studio_large;
  SPU_REVERB_START = p[0];
  for (uint32_t i = 0; i < 32; ++i) SPU_REVERB_REG(i) = p[1 + i];
  SPU_REVERB_VOL_L = (uint16_t)volume;
  SPU_REVERB_VOL_R = (uint16_t)volume;
}

void driver_main(void) {
  EnterCriticalSection();
  InitHeap((void*)SONG_HEAP_BASE, SONG_HEAP_SIZE);
  spu_init();
  upload_dma((const uint8_t*)&bank1 + sizeof(struct bank_header), SONG_SPU_BANK1, bank1.data_size);
  const struct bank_header* bank2 = (const struct bank_header*)SONG_BANK2_BASE;
  if (bank2->magic == BANK_MAGIC)
    upload_port((const uint16_t*)((const uint8_t*)bank2 + sizeof(struct bank_header)), SONG_SPU_BANK2,
                bank2->data_size);

  const struct song_header* song = (const struct song_header*)SONG_DATA_BASE;
  if (song->magic != SONG_MAGIC) return; /* no song: stay silent */
  sequencer_init(song);
  uint16_t ctrl = SPU_CTRL_ENABLE | SPU_CTRL_UNMUTE;
  if (song->reverb != SONG_REVERB_OFF) {
    reverb_init(song->reverb, song->reverb_volume);
    ctrl |= SPU_CTRL_REVERB;
  }
  SPU_CTRL = ctrl;

  if (song->pacing == SONG_PACE_RCNT2) {
    SetRCnt(2, song->tick_target, RCNT_MODE_INTERRUPT | RCNT_MODE_RESET_AT_TARGET | RCNT_MODE_CLOCK_DIV8);
    EnableEvent(OpenEvent(RCNT_EVENT(2), EVENT_SPEC_INTERRUPT, EVENT_MODE_CALL, sequencer_tick));
    ChangeClearRCnt(2, 0);
    StartRCnt(2);
  } else if (song->pacing == SONG_PACE_VSYNC_HOOK) {
    hook_buffer[0] = (uint32_t)hook_entry;
    hook_buffer[1] = (uint32_t)&hook_stack[512 - 4];
    HookEntryInt(hook_buffer);
    StartRCnt(3);
  } else {
    EnableEvent(OpenEvent(RCNT_EVENT(3), EVENT_SPEC_INTERRUPT, EVENT_MODE_CALL, sequencer_tick));
    ChangeClearRCnt(3, 0);
    StartRCnt(3);
  }
}
