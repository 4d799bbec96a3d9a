# Sample bank 1, made at build time: header, entries, then the ADPCM data.
        .section .rodata
        .balign 64
        .globl  bank1
bank1:
        .incbin "bank1.bin"
