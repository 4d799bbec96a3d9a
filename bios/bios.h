// High-level BIOS: the entry points the machine calls.
#pragma once

struct psx_instance;
struct bios_state;

void bios_init(psx_instance* psx);               // at the end of every reset
void hle_trap_execute(psx_instance* psx);        // primary opcode 59
void bios_exception_handler(psx_instance* psx);  // from psx_exception
void bios_free(bios_state* bios);                // from psx_destroy
