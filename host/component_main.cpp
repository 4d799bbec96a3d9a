// Everything the component registers while it loads, in this order, and its only export.
#include "host/input_psf.h"
#include "host/length_editor.h"
#include "host/preferences.h"
#include "host/psf_setting_ids.h"
#include "host/psf_settings.h"
#include "platform/sdk/component.h"
#include "platform/sdk/input.h"
#include "psf/psf_loader.h"

// Each setting is stored under its GUID, so changing one orphans the value users have saved. The
// second argument applies only until a stored value exists. They sit outside the unnamed namespace
// to have external linkage.
cfg_int_t<int32_t> cfg_play_forever(play_forever_guid, 0);
cfg_int_t<int32_t> cfg_default_length(default_length_guid, default_length_initial);
cfg_int_t<int32_t> cfg_default_fade(default_fade_guid, default_fade_initial);
cfg_window_placement cfg_editor_placement(editor_placement_guid);
cfg_int_t<int32_t> cfg_skip_silence(skip_silence_guid, 0);
cfg_int_t<int32_t> cfg_silence_end(silence_end_guid, 0);
cfg_int_t<int32_t> cfg_silence_end_length(silence_length_guid, silence_end_length_initial);
cfg_int_t<int32_t> cfg_silence_threshold(silence_threshold_guid, 0);
cfg_int_t<int32_t> cfg_replaygain_mode(replaygain_mode_guid, 0);
cfg_int_t<int32_t> cfg_replaygain_preamp(preamp_guid, 0);
cfg_int_t<int32_t> cfg_replaygain_clip(noclip_guid, replaygain_clip_initial);

namespace {
// Holds no state; each call builds its string anew.
class componentversion_myimpl : public componentversion {
 public:
  // Asked from the host at run time, so it follows the actual name of the binary.
  std::string get_file_name() override { return core_api::get_my_file_name(); }
  std::string get_component_name() override { return "Kelvo PSF Decoder"; }
  std::string get_component_version() override { return "1.5"; }
  std::string get_about_message() override {
    return "Uses the Kelvo library, which is released under the\nGNU General Public License.";
  }
};

// Constructing these objects is what registers the services with the host. Nothing here refers to
// them again, but removing one removes its feature.
input_singletrack_factory_t<input_psf> g_input_psf_factory;
preferences_page_factory_t<preferences_page_myimpl> g_preferences_page;
contextmenu_item_factory_t<context_psf> g_context_psf;
// Patterns in one mask are separated by semicolons.
input_file_type_impl g_file_type("PSF Files", "*.PSF;*.MINIPSF", true);
input_file_type_impl g_file_type_psf2("PSF2 Files", "*.PSF2;*.MINIPSF2", true);
service_factory_single_t<componentversion_myimpl> g_componentversion;
// The suffix macro must expand to a string literal, since it is joined to the name at compile
// time. The installed binary has to carry this name.
service_factory_single_t<component_installation_validator_filename> g_installation_validator(
    "foo_input_kelvo" KELVO_SHARED_LIBRARY_SUFFIX);

// The emulator's loaders, PSF1 then PSF2, before any file is opened.
const bool g_loaders_registered = (psf_register_default_loaders(), true);
}  // namespace

// C linkage keeps the name unmangled and default visibility keeps it exported even when the build
// hides symbols; the host looks it up by this name.
extern "C" __attribute__((visibility("default"))) foobar2000_client* foobar2000_get_interface(
    foobar2000_api* api, void* module) {
  return component_client_get(api, module);
}
