// libpulse, opened when playback starts rather than linked: the other commands then start
// without loading it and the score of libraries it pulls in. The functions play uses, by name.
#pragma once
#include <pulse/pulseaudio.h>

#include <string>

#define KELVO_PULSE_FUNCTIONS(X)                                                                        \
  X(threaded_mainloop_new) X(threaded_mainloop_free) X(threaded_mainloop_start) X(threaded_mainloop_stop) \
  X(threaded_mainloop_lock) X(threaded_mainloop_unlock) X(threaded_mainloop_signal)                      \
  X(threaded_mainloop_get_api) X(context_new) X(context_unref) X(context_connect) X(context_disconnect)   \
  X(context_get_state) X(context_errno) X(context_set_state_callback) X(stream_new) X(stream_unref)       \
  X(stream_connect_playback) X(stream_disconnect) X(stream_get_state) X(stream_set_state_callback)       \
  X(stream_set_write_callback) X(stream_write) X(stream_writable_size) X(stream_cork) X(stream_flush)    \
  X(stream_trigger) X(stream_drain) X(stream_get_latency) X(operation_unref) X(strerror)                 \
  X(usec_to_bytes)

// pa_NAME as the field NAME.
struct pulse_api {
#define KELVO_PULSE_FIELD(name) decltype(&::pa_##name) name;
  KELVO_PULSE_FUNCTIONS(KELVO_PULSE_FIELD)
#undef KELVO_PULSE_FIELD
};

// The library's functions, opened on the first call and kept for the process; null, with a
// one-line reason in error, when the library or one of its functions is missing.
const pulse_api* pulse_api_load(std::string& error);
