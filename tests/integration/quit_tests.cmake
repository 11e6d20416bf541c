# Ending the program: exit requests, signals, the display going away, a page
# whose web process died, a page that left the application and pages of the
# application that came back, each with a settings change still waiting to be
# written. Included from this folder's CMakeLists.txt, after the close tool is
# defined.
lumenbrook_add_host_program(lumenbrook_quit_test_host ${CMAKE_CURRENT_LIST_DIR}/quit_web)
add_test(NAME integration_quit
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/quit_test.py
    --host $<TARGET_FILE:lumenbrook_quit_test_host> --close-tool $<TARGET_FILE:lumenbrook_close_window>)
set_tests_properties(integration_quit PROPERTIES LABELS integration TIMEOUT 300)
