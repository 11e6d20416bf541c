# Images of every size allowed on the system clipboard and in the core set's
# images, in the real window. Included from this folder's CMakeLists.txt,
# after Python is found.
lumenbrook_add_host_program(lumenbrook_clipboard_test_host ${CMAKE_CURRENT_LIST_DIR}/clipboard_web)
add_test(NAME integration_clipboard
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/clipboard_test.py
    --host $<TARGET_FILE:lumenbrook_clipboard_test_host>)
set_tests_properties(integration_clipboard PROPERTIES LABELS integration TIMEOUT 600)
