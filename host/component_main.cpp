// Everything the component registers while it loads, in this order, and its only export.
#include "host/input_psf.h"
#include "host/length_editor.h"
#include "host/preferences.h"
#include "host/psf_settings.h"
#include "platform/sdk/component.h"
#include "platform/sdk/input.h"
#include "psf/psf_loader.h"

cfg_int_t<int32_t> cfg_play_forever({0xA18393A9u, 0xA816, 0x4565, {0xB4, 0xE2, 0xF4, 0x07, 0xDE, 0xDD, 0x93, 0x7F}}, 0);
cfg_int_t<int32_t> cfg_default_length({0x03A97779u, 0xC731, 0x447D, {0x94, 0xEF, 0x1C, 0x80, 0xC9, 0xA0, 0x60, 0x6B}},
                                      default_length_initial);
cfg_int_t<int32_t> cfg_default_fade({0x01448061u, 0x6F56, 0x488B, {0xBB, 0x3C, 0x51, 0x0A, 0x61, 0xFE, 0x72, 0xA8}},
                                    default_fade_initial);
cfg_window_placement cfg_editor_placement({0xBC3A4F79u, 0x54EF, 0x4202, {0x9B, 0x86, 0xD8, 0x12, 0x97, 0xDA, 0xC2, 0x17}});
cfg_int_t<int32_t> cfg_skip_silence({0x02826EA1u, 0x22CD, 0x432A, {0x85, 0x6A, 0x21, 0x19, 0x38, 0x39, 0x57, 0xB7}}, 0);
cfg_int_t<int32_t> cfg_silence_end({0x1980D2F5u, 0xBFAE, 0x4EC4, {0xBC, 0xE8, 0x5E, 0x71, 0x57, 0xB5, 0x0E, 0x71}}, 0);
cfg_int_t<int32_t> cfg_silence_end_length({0x1B873D5Fu, 0x63BE, 0x45D0, {0x9A, 0x0F, 0x73, 0xC6, 0xE6, 0xCB, 0xAE, 0xB0}},
                                          silence_end_length_initial);
cfg_int_t<int32_t> cfg_silence_threshold({0x44A5E2F2u, 0x91AE, 0x405D, {0xB1, 0x8F, 0xA3, 0x19, 0x22, 0xD3, 0x32, 0xD8}}, 0);
cfg_int_t<int32_t> cfg_replaygain_mode({0x28E62D23u, 0xB748, 0x49E7, {0x8B, 0x6A, 0x4A, 0x6E, 0x7A, 0x3F, 0xE0, 0x4D}}, 0);
cfg_int_t<int32_t> cfg_replaygain_preamp({0x81F58E51u, 0xB5A9, 0x48CD, {0xA9, 0x84, 0x14, 0xA7, 0x1C, 0x42, 0x26, 0x1E}}, 0);
cfg_int_t<int32_t> cfg_replaygain_clip({0x4EDB6042u, 0xDDB8, 0x47CD, {0xB3, 0x56, 0x9D, 0xEA, 0x5C, 0xA2, 0xD8, 0x64}},
                                       replaygain_clip_initial);

namespace {
class componentversion_myimpl : public componentversion {
 public:
  std::string get_file_name() override { return core_api::get_my_file_name(); }
  std::string get_component_name() override { return "Kelvo PSF Decoder"; }
  std::string get_component_version() override { return "1.5"; }
  std::string get_about_message() override {
    return "Uses the Kelvo library, which is released under the\nGNU General Public License.";
  }
};

input_singletrack_factory_t<input_psf> g_input_psf_factory;
preferences_page_factory_t<preferences_page_myimpl> g_preferences_page;
contextmenu_item_factory_t<context_psf> g_context_psf;
input_file_type_impl g_file_type("PSF Files", "*.PSF;*.MINIPSF", true);
input_file_type_impl g_file_type_psf2("PSF2 Files", "*.PSF2;*.MINIPSF2", true);
service_factory_single_t<componentversion_myimpl> g_componentversion;
service_factory_single_t<component_installation_validator_filename> g_installation_validator(
    "foo_input_kelvo" KELVO_SHARED_LIBRARY_SUFFIX);

// The emulator's loaders, PSF1 then PSF2, before any file is opened.
const bool g_loaders_registered = (psf_register_default_loaders(), true);
}  // namespace

extern "C" __attribute__((visibility("default"))) foobar2000_client* foobar2000_get_interface(
    foobar2000_api* api, void* module) {
  return component_client_get(api, module);
}
