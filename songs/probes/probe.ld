/* A probe program as a PS-X EXE: the 2048-byte header, then the text at 0x80010000. */
ENTRY(_start)
SECTIONS
{
  . = 0x80010000 - 0x800;
  .exe_header : {
    BYTE(0x50) BYTE(0x53) BYTE(0x2D) BYTE(0x58) BYTE(0x20) BYTE(0x45) BYTE(0x58) BYTE(0x45)
    LONG(0) LONG(0)
    LONG(_start)                    /* 0x10 initial PC */
    LONG(0)                         /* 0x14 initial GP */
    LONG(0x80010000)                /* 0x18 text address */
    LONG(_image_end - 0x80010000)   /* 0x1C text size */
    . = 0x4C;
    BYTE(0x4B) BYTE(0x65) BYTE(0x6C) BYTE(0x76) BYTE(0x6F) BYTE(0)   /* "Kelvo" */
    . = 0x800;
  }
  .text 0x80010000 : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(4);
  _image_end = .;
  .bss (NOLOAD) : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
  ASSERT(_start == 0x80010000, "the entry must be the first word of the text")
  ASSERT(. <= 0x80180000, "program overlaps the results")
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) *(.mdebug*) }
}
