/* A graphics-library style reset: interrupts are re-enabled only when EnterCriticalSection
   said they were on, and the program then waits for three vertical blanks. */
#include "probe.h"

static volatile uint32_t vblanks;

static void on_vblank(void) { vblanks += 1; }

void probe_main(void) {
  write_status((read_status() & ~0x405u) | 0x401u); /* interrupts on: IEc and mask bit 10 */
  RESULT(0) = EnterCriticalSection();                /* 1: they were on */
  RESULT(1) = EnterCriticalSection();                /* 0: already off */
  EnableEvent(OpenEvent(0xF2000003u, 0x0002, 0x1000, on_vblank));
  ChangeClearRCnt(3, 0);
  StartRCnt(3);
  if (RESULT(0) == 1) ExitCriticalSection();
  for (uint32_t n = 0; n < 0x200000 && vblanks < 3; ++n) {
  }
  RESULT(2) = vblanks >= 3;
  EnterCriticalSection();
  write_status((read_status() & ~0x405u) | 0x001u); /* IEc on, mask bit 10 off */
  RESULT(3) = EnterCriticalSection();                /* 0 */
  write_status((read_status() & ~0x405u) | 0x400u); /* IEc off, mask bit 10 on */
  RESULT(4) = EnterCriticalSection();                /* 0 */
  FINISH();
}
