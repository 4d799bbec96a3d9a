/* Sound start as console libraries do it: after every control write, wait (with a timeout)
   for the status register to mirror control bits 0-5, and for the transfer bit 7 before a
   DMA upload; then key on one looping voice. */
#include "probe.h"

#define B KSEG1_IO
#define SPU_CTRL IO16(B, 0x1DAA)
#define SPU_STAT IO16(B, 0x1DAE)

/* One looping ADPCM block (filter 0, shift 0, nibbles 7): a constant level. */
static uint32_t block[4] = {0x77770700u, 0x77777777u, 0x77777777u, 0x77777777u};

static void wait_status(uint32_t mask, uint32_t want) {
  for (uint32_t n = 0; n < 0x10000; ++n)
    if ((SPU_STAT & mask) == want) return;
  RESULT(0) += 1; /* timeouts */
}

static void set_ctrl(uint16_t value) {
  SPU_CTRL = value;
  wait_status(0x3F, value & 0x3F);
}

void probe_main(void) {
  EnterCriticalSection();
  RESULT(0) = 0;
  set_ctrl(0);
  set_ctrl(0x8000);
  IO16(B, 0x1D80) = 0x3FFF; /* main volume */
  IO16(B, 0x1D82) = 0x3FFF;
  IO16(B, 0x1DA6) = 0x1000 >> 3;
  set_ctrl(0x8020); /* DMA write */
  wait_status(0x80, 0x80);
  IO32(B, 0x10F0) = 0x00080000u;
  IO32(B, 0x10C0) = (uint32_t)block;
  IO32(B, 0x10C4) = 0x00010004u;
  IO32(B, 0x10C8) = 0x01000201u;
  set_ctrl(0xC000);
  IO16(B, 0x1C00) = 0x3FFF;  /* voice 0 volumes */
  IO16(B, 0x1C02) = 0x3FFF;
  IO16(B, 0x1C04) = 0x1000;  /* pitch 44.1 kHz */
  IO16(B, 0x1C06) = 0x1000 >> 3;
  IO16(B, 0x1C08) = 0x000F;  /* fastest attack, sustain level full */
  IO16(B, 0x1C0A) = 0x0000;
  IO16(B, 0x1D88) = 1;       /* key on */
  RESULT(1) = 1;
  FINISH();
}
