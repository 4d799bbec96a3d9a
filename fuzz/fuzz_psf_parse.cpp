// The container parse and tag section on arbitrary bytes.
#include <cstdint>
#include <cstdlib>

#include "psf/psf_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* program = nullptr;
  uint64_t program_size = 0;
  psf_tag_table* tags = psf_parse(data, size, &program, &program_size);
  if (tags) {
    psf_metadata* md = psf_derive_metadata(tags);
    psf_free_metadata(md);
  }
  std::free(program);
  return 0;
}
