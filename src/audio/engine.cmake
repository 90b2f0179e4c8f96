# korvo_audio_realtime: what every audio thread shares: best-effort real-time priority, the guard
# that keeps a thread's failure from ending the process, and the lock-free hand-off of fade
# completions to the UI thread.
add_library(korvo_audio_realtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/completion_handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_priority.cpp)
target_link_libraries(korvo_audio_realtime PUBLIC korvo_core)

# korvo_audio: the engine (its control side, render thread and device thread), mix plans, taps and
# output devices.
add_library(korvo_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_tap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_mixer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_filling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer_pacer.cpp)
target_link_libraries(korvo_audio PUBLIC korvo_pulse korvo_audio_dsp korvo_audio_realtime korvo_core)
target_link_libraries(korvo_bench_libs INTERFACE korvo_audio)
