/* Every kind of hardware register reached through KSEG1 and KSEG0, as console programs reach
   them: interrupt controller, root counters, DMA channel 4 and the sound processor. */
#include "probe.h"

static uint32_t dma_words[16];
static uint32_t dma_back[16];

void probe_main(void) {
  EnterCriticalSection();
  const uint32_t io[2] = {KSEG1_IO, KSEG0_IO};
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t b = io[k], r = 16u * k;
    /* interrupt controller: the acknowledge rule sets bit 9 where mask and value have it */
    IO32(b, 0x1074) = 0x0200;
    RESULT(r + 0) = IO32(0x1F800000u, 0x1074);
    IO32(b, 0x1070) = 0xFFFFFFFFu;
    RESULT(r + 1) = IO32(b, 0x1070) & 0x0200;
    IO16(b, 0x1070) = 0;
    RESULT(r + 2) = IO32(0x1F800000u, 0x1070) & 0x0200;
    IO32(b, 0x1074) = 0;
    /* fixed graphics status word, and writes to it ignored */
    IO32(b, 0x1814) = 0;
    RESULT(r + 3) = IO32(b, 0x1814);
    /* root counter 2: target stored, the count runs */
    IO32(b, 0x1128) = 0x1234;
    RESULT(r + 4) = IO32(0x1F800000u, 0x1128);
    IO32(b, 0x1120) = 0;
    const uint32_t c0 = IO32(b, 0x1120);
    for (volatile int i = 0; i < 100; ++i) {
    }
    RESULT(r + 5) = IO32(b, 0x1120) != c0;
    /* DMA channel 4: 16 words to sound RAM at 0x1000 and back, completion flag in DICR */
    for (uint32_t i = 0; i < 16; ++i) dma_words[i] = 0x01010101u * (i + 1 + 16 * k);
    IO16(b, 0x1DAA) = 0xC000;
    IO16(b, 0x1DA6) = 0x1000 >> 3;
    IO16(b, 0x1DAA) = 0xC020; /* DMA write */
    IO32(b, 0x10F0) = 0x00080000u;
    IO32(b, 0x10F4) = 0x00100000u;
    IO32(b, 0x10C0) = (uint32_t)dma_words;
    IO32(b, 0x10C4) = 0x00010010u;
    IO32(b, 0x10C8) = 0x01000201u;
    RESULT(r + 6) = IO32(b, 0x10C8);
    RESULT(r + 7) = IO32(b, 0x10F4);
    IO32(b, 0x10F4) = 0xFF000000u;
    IO16(b, 0x1DAA) = 0xC030; /* DMA read */
    IO16(b, 0x1DA6) = 0x1000 >> 3;
    IO32(b, 0x10C0) = (uint32_t)dma_back;
    IO32(b, 0x10C8) = 0x01000200u;
    uint32_t same = 1;
    for (uint32_t i = 0; i < 16; ++i) same &= dma_back[i] == dma_words[i];
    RESULT(r + 8) = same;
    /* sound processor: status follows control, the data port moves sound RAM */
    IO16(b, 0x1DAA) = 0xC015;
    RESULT(r + 9) = IO16(b, 0x1DAE) & 0x3F;
    IO16(b, 0x1DA6) = 0x2000 >> 3;
    IO16(b, 0x1DA8) = (uint16_t)(0xA5A5 + k);
    IO16(b, 0x1DA6) = 0x2000 >> 3;
    RESULT(r + 10) = IO16(b, 0x1DA8);
    IO16(b, 0x1C04) = 0x1000; /* voice 0 pitch: reaches the voice, reads back */
    RESULT(r + 11) = IO16(0x1F800000u, 0x1C04);
    /* the scratchpad is not seen in these segments */
    IO32(0x1F800000u, 0x0100) = 0x5A5A5A5Au;
    RESULT(r + 12) = IO32(b, 0x0100);
  }
  FINISH();
}
