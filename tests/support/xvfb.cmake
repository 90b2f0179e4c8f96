# A private Xvfb per test, for the window and its loop.
target_sources(korvo_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/xvfb_server.cpp)
