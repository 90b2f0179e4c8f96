# korvo_audio_realtime: what every real-time audio thread shares: best-effort real-time priority,
# eventfd wake-ups and the lock-free hand-off of fade completions to the UI thread.
add_library(korvo_audio_realtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/completion_handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_priority.cpp)
target_link_libraries(korvo_audio_realtime PUBLIC korvo_core)

# korvo_audio: the engine, its mix plan, taps, render thread and output devices.
add_library(korvo_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_engine_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_tap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_mixer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_filling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer_pacer.cpp)
target_link_libraries(korvo_audio PUBLIC korvo_pulse korvo_audio_dsp korvo_audio_realtime korvo_core)
target_link_libraries(korvo_bench_libs INTERFACE korvo_audio)
