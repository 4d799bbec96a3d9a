// Empty BIOS until the real one lands.
#include "bios/bios.h"

void bios_init(psx_instance*) {}
void hle_trap_execute(psx_instance*) {}
void bios_exception_handler(psx_instance*) {}
void bios_free(bios_state*) {}
