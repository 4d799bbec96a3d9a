# Kernel call stubs: call number in t1, jump to the table's vector. The vector address is
# loaded as a constant so that no relocation touches it.
        .set noreorder
        .text

        .macro kcall name, vector, number
        .globl \name
        .type \name, @function
\name:
        li    $t2, \vector
        jr    $t2
        li    $t1, \number
        .endm

        kcall bios_b0_02, 0xB0, 0x02
        kcall bios_b0_04, 0xB0, 0x04
        kcall OpenEvent, 0xB0, 0x08
        kcall EnableEvent, 0xB0, 0x0C

# Status: interrupt mask bit 10 and the current interrupt enable bit 0.
        .globl enable_interrupts
        .type enable_interrupts, @function
enable_interrupts:
        mfc0  $t0, $12
        nop
        ori   $t0, $t0, 0x401
        mtc0  $t0, $12
        jr    $ra
        nop
