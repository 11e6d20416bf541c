# The native dialogs in the real program: a page that opens them, and a driver
# that answers them with the keyboard under a private Xvfb display. Included by
# the folder's CMakeLists.txt, after Python is found.
lumenbrook_add_host_program(lumenbrook_dialog_test_host ${CMAKE_CURRENT_SOURCE_DIR}/dialog_web)
add_test(NAME integration_dialogs
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/dialog_test.py --host $<TARGET_FILE:lumenbrook_dialog_test_host>)
set_tests_properties(integration_dialogs PROPERTIES LABELS integration TIMEOUT 240)
