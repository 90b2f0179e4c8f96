# The GPU (headless, on Mesa through EGL), and with the korvo executable the window, its loop and
# the hand-off between instances under Xvfb.
korvo_add_test(korvo_gpu_tests LABEL core
  SOURCES gpu_test.cpp
  LIBS korvo_gpu)
