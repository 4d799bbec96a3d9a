/* PSF2 module image, linked at address 0 (or at psf2_link_base for the comparison build
   of the tests). The loader relocates it by its load address through the REL sections
   that --emit-relocs keeps, and copies every program-data section to load address + its
   address: so only what the module needs at run time may stay. */
ENTRY(_start)
SECTIONS
{
  . = DEFINED(psf2_link_base) ? psf2_link_base : 0;
  .text : { *(.text.startup*) *(.text*) }
  .rodata : { *(.rodata*) }
  .data : { *(.data*) *(.sdata*) }
  .bss : { *(.sbss*) *(.bss*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.pdr) *(.mdebug*) *(.gnu.attributes) *(.MIPS.abiflags)
                *(.reginfo) *(.note*) *(.eh_frame*) }
}
