/* Small console-style programs for the emulator's tests: registers reached at 0xBF80xxxx and
   0x9F80xxxx as console programs do, results stored in a table in RAM. */
#ifndef KELVO_PROBE_H
#define KELVO_PROBE_H
#include <stdint.h>

#define KSEG0_IO 0x9F800000u
#define KSEG1_IO 0xBF800000u
#define IO16(base, off) (*(volatile uint16_t*)((base) + (off)))
#define IO32(base, off) (*(volatile uint32_t*)((base) + (off)))

#define PROBE_RESULTS 0x80180000u /* word 0: PROBE_DONE once finished, then the results */
#define PROBE_DONE 0x454E4F44u   /* "DONE" */
#define RESULT(i) (*(volatile uint32_t*)(PROBE_RESULTS + 4u * (1u + (uint32_t)(i))))
#define FINISH() (*(volatile uint32_t*)PROBE_RESULTS = PROBE_DONE)

/* Kernel calls (probe_kernel.S). EnterCriticalSection returns the kernel's v0. */
uint32_t EnterCriticalSection(void);
void ExitCriticalSection(void);
uint32_t OpenEvent(uint32_t event_class, uint32_t spec, uint32_t mode, void (*handler)(void));
uint32_t EnableEvent(uint32_t event);
uint32_t StartRCnt(uint32_t counter);
uint32_t ChangeClearRCnt(uint32_t counter, uint32_t flag);
uint32_t read_status(void);
void write_status(uint32_t status);

void probe_main(void);
#endif
