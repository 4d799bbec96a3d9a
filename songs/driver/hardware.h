/* The console's registers as the driver uses them, and the kernel calls it makes. */
#ifndef KELVO_HARDWARE_H
#define KELVO_HARDWARE_H
#include <stdint.h>

/* Turns fixed hardware addresses into assignable names, so the driver and sequencer reach
   registers by plain reads and writes. The pointers are volatile and as wide as the register, so
   the compiler keeps each access and their order. The closing prototypes join the two halves:
   sequencer_init must run before a timer can call sequencer_tick. */
#define HW16(a) (*(volatile uint16_t*)(a))
#define HW32(a) (*(volatile uint32_t*)(a))

#define I_STAT HW32(0x1F801070u)
#define I_MASK HW32(0x1F801074u)
#define D4_MADR HW32(0x1F8010C0u)
#define D4_BCR HW32(0x1F8010C4u)
#define D4_CHCR HW32(0x1F8010C8u)
#define DPCR HW32(0x1F8010F0u)

/* Sound processor: voice v's registers at 0x1F801C00 + 16 v. */
#define SPU_VOICE(v, r) HW16(0x1F801C00u + 16u * (uint32_t)(v) + (r))
#define VOICE_VOL_L 0x0
#define VOICE_VOL_R 0x2
#define VOICE_PITCH 0x4
#define VOICE_START 0x6
#define VOICE_ADSR1 0x8
#define VOICE_ADSR2 0xA
#define VOICE_LOOP 0xE

#define SPU_MAIN_VOL_L HW16(0x1F801D80u)
#define SPU_MAIN_VOL_R HW16(0x1F801D82u)
#define SPU_REVERB_VOL_L HW16(0x1F801D84u)
#define SPU_REVERB_VOL_R HW16(0x1F801D86u)
/* Voice masks span two halfwords: LO holds voices 0-15 and HI voices 16-23, so voice 17 is bit 1
   of HI. */
#define SPU_KEY_ON_LO HW16(0x1F801D88u)
#define SPU_KEY_ON_HI HW16(0x1F801D8Au)
#define SPU_KEY_OFF_LO HW16(0x1F801D8Cu)
#define SPU_KEY_OFF_HI HW16(0x1F801D8Eu)
#define SPU_FM_LO HW16(0x1F801D90u)
#define SPU_FM_HI HW16(0x1F801D92u)
#define SPU_NOISE_LO HW16(0x1F801D94u)
#define SPU_NOISE_HI HW16(0x1F801D96u)
#define SPU_REVERB_ON_LO HW16(0x1F801D98u)
#define SPU_REVERB_ON_HI HW16(0x1F801D9Au)
#define SPU_REVERB_START HW16(0x1F801DA2u)
/* Counts in 8-byte units, so byte address 0x1000 is written as 0x200. */
#define SPU_TRANSFER_ADDR HW16(0x1F801DA6u)
#define SPU_DATA HW16(0x1F801DA8u)
#define SPU_CTRL HW16(0x1F801DAAu)
#define SPU_STAT HW16(0x1F801DAEu)
#define SPU_REVERB_REG(i) HW16(0x1F801DC0u + 2u * (uint32_t)(i))

#define SPU_CTRL_ENABLE 0x8000u
#define SPU_CTRL_UNMUTE 0x4000u
#define SPU_CTRL_REVERB 0x0080u
/* Shares the two-bit field 0x0030 with DMA write; the upload code clears both bits before
   selecting either mode. */
#define SPU_CTRL_MANUAL_WRITE 0x0010u
#define SPU_CTRL_DMA_WRITE 0x0020u

/* Kernel calls (kernel.S). */
void InitHeap(void* start, uint32_t size);
void* malloc(uint32_t size);
void SetRCnt(uint32_t counter, uint32_t target, uint32_t mode);
uint32_t StartRCnt(uint32_t counter);
uint32_t OpenEvent(uint32_t event_class, uint32_t spec, uint32_t mode, void (*handler)(void));
uint32_t EnableEvent(uint32_t event);
void ReturnFromException(void);
void ResetEntryInt(void);
void HookEntryInt(uint32_t* jump_buffer);
uint32_t ChangeClearRCnt(uint32_t counter, uint32_t flag);
void EnterCriticalSection(void);
void ExitCriticalSection(void);
/* Not called directly: its address goes into word 0 of the buffer passed to HookEntryInt. */
void hook_entry(void);

#define RCNT_EVENT(n) (0xF2000000u + (n))
#define EVENT_SPEC_INTERRUPT 0x0002u
#define EVENT_MODE_CALL 0x1000u
#define RCNT_MODE_INTERRUPT 0x1000u
#define RCNT_MODE_RESET_AT_TARGET 0x0100u
#define RCNT_MODE_CLOCK_DIV8 0x0001u

/* Sequencer (sequencer.c). */
struct song_header;
void sequencer_init(const struct song_header* song);
void sequencer_tick(void);

#endif
