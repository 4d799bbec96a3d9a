// The file operations through which the emulator reaches files, over the host's file system.
#pragma once
#include "psf/psf_loader.h"

extern const psf_io_ops host_io_ops;
