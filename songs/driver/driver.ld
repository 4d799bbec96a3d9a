/* The driver image: text at 0x80010000, entry first; BSS follows and must end below the
   song data area. */
ENTRY(_start)
SECTIONS
{
  . = 0x80010000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(4);
  _image_end = .;
  .bss (NOLOAD) : { _bss_start = .; *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) . = ALIGN(4); _bss_end = .; }
  ASSERT(_bss_end <= 0x80080000, "driver overlaps the song data area")
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) *(.mdebug*) }
}
