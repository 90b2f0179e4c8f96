# korvo_audio_realtime: what every real-time audio thread shares: best-effort real-time priority,
# eventfd wake-ups and the lock-free hand-off of fade completions to the UI thread.
add_library(korvo_audio_realtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/completion_handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_priority.cpp)
target_link_libraries(korvo_audio_realtime PUBLIC korvo_core)

