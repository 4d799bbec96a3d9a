# Entry, kernel calls and the coprocessor-0 status accessors of the probe programs.
        .set noreorder
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        jal     probe_main
        nop
1:      b       1b
        nop

        .text
.macro KCALL name, vector, number
        .globl \name
\name:
        li      $t2, \vector
        jr      $t2
        li      $t1, \number
.endm
        KCALL   OpenEvent, 0xB0, 0x08
        KCALL   EnableEvent, 0xB0, 0x0C
        KCALL   StartRCnt, 0xB0, 0x04
        KCALL   ChangeClearRCnt, 0xC0, 0x0A

# v0 holds 2 before the call, so a kernel that leaves v0 alone is seen.
        .globl  EnterCriticalSection
EnterCriticalSection:
        li      $v0, 2
        li      $a0, 1
        syscall
        jr      $ra
        nop

        .globl  ExitCriticalSection
ExitCriticalSection:
        li      $a0, 2
        syscall
        jr      $ra
        nop

        .globl  read_status
read_status:
        mfc0    $v0, $12
        jr      $ra
        nop

        .globl  write_status
write_status:
        mtc0    $a0, $12
        jr      $ra
        nop
