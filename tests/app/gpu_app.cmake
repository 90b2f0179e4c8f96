# The GPU (headless, on Mesa through EGL); the window, its loop and the hand-off between
# instances, the window ones under a private Xvfb.
korvo_add_test(korvo_gpu_tests LABEL core
  SOURCES gpu_test.cpp
  LIBS korvo_gpu)

if(TARGET korvo_app)
  korvo_add_test(korvo_app_tests LABEL core
    SOURCES window_loop_test.cpp handoff_test.cpp
    LIBS korvo_app)
endif()
