# Entry point: clear BSS, initialise the driver with interrupts off, then leave the critical
# section and idle. The interrupt path may leave caller-saved registers changed, so nothing
# but the idle branch runs once interrupts are on.
        .set noreorder
        .section .text.start, "ax", @progbits
        .globl  _start
        .type   _start, @function
_start:
        la      $t0, _bss_start
        la      $t1, _bss_end
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      jal     driver_main
        nop
        jal     ExitCriticalSection
        nop
3:      b       3b
        nop
