# Images of every size allowed on the system clipboard and in the core set's
# images, in the real window, with another program pasting them. Included
# from this folder's CMakeLists.txt, after Python is found.
lumenbrook_add_host_program(lumenbrook_clipboard_test_host ${CMAKE_CURRENT_LIST_DIR}/clipboard_web)

# Pastes the clipboard's image as another program does and checks its pixels.
add_executable(lumenbrook_paste_image ${CMAKE_CURRENT_LIST_DIR}/paste_image.cpp)
target_link_libraries(lumenbrook_paste_image PRIVATE PkgConfig::GTK)

add_test(NAME integration_clipboard
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/clipboard_test.py
    --host $<TARGET_FILE:lumenbrook_clipboard_test_host> --paste-tool $<TARGET_FILE:lumenbrook_paste_image>)
set_tests_properties(integration_clipboard PROPERTIES LABELS integration TIMEOUT 900)
