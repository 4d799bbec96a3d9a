# Kernel calls: call number in t1, jump to the table's vector; the kernel returns to ra.
# Plus the system calls of the critical section and the interrupt hook's entry.
        .set noreorder
        .text

.macro KCALL name, vector, number
        .globl \name
        .type \name, @function
\name:
        li      $t2, \vector
        jr      $t2
        li      $t1, \number
.endm

        KCALL   InitHeap, 0xA0, 0x39
        KCALL   malloc, 0xA0, 0x33
        KCALL   SetRCnt, 0xB0, 0x02
        KCALL   StartRCnt, 0xB0, 0x04
        KCALL   OpenEvent, 0xB0, 0x08
        KCALL   EnableEvent, 0xB0, 0x0C
        KCALL   ReturnFromException, 0xB0, 0x17
        KCALL   ResetEntryInt, 0xB0, 0x18
        KCALL   HookEntryInt, 0xB0, 0x19
        KCALL   ChangeClearRCnt, 0xC0, 0x0A

        .globl  EnterCriticalSection
        .type   EnterCriticalSection, @function
EnterCriticalSection:
        li      $a0, 1
        syscall
        jr      $ra
        nop

        .globl  ExitCriticalSection
        .type   ExitCriticalSection, @function
ExitCriticalSection:
        li      $a0, 2
        syscall
        jr      $ra
        nop

# Reached from the kernel's interrupt path through the HookEntryInt buffer, with the
# buffer's sp and gp. Acknowledges the vertical blank, runs one tick and returns to the
# interrupted code through ReturnFromException, which restores all its registers.
        .globl  hook_entry
        .type   hook_entry, @function
hook_entry:
        lui     $t0, 0x1F80
        li      $t1, -2                 # keep every request but the vertical blank
        sw      $t1, 0x1070($t0)        # I_STAT
        jal     sequencer_tick
        nop
        li      $t2, 0xB0
        jr      $t2
        li      $t1, 0x17               # ReturnFromException: does not come back
