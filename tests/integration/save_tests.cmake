# The program killed (SIGKILL) while the page saves a large file, then
# started again to save into the same folder. Included from this folder's
# CMakeLists.txt.
lumenbrook_add_host_program(lumenbrook_save_test_host ${CMAKE_CURRENT_LIST_DIR}/save_web)
add_test(NAME integration_save_killed
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/save_kill_test.py
    --host $<TARGET_FILE:lumenbrook_save_test_host>)
set_tests_properties(integration_save_killed PROPERTIES LABELS integration TIMEOUT 300)
