# The menu model of the stand-in page in the real window: menu actions sent
# through the host against clicks in the in-window menu bar, and the quit
# request ending the program through the page's exit flow. Included from this
# folder's CMakeLists.txt, after the close tool is defined.
#
# The page is menu_web/ with the stand-in page's own features/menu.js copied in
# beside it, so that the test runs the very module the program ships.
set(MENU_WEB_DIR ${CMAKE_CURRENT_BINARY_DIR}/menu_web)
foreach(file index.html menu_page.js)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/menu_web/${file} ${MENU_WEB_DIR}/${file} COPYONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/src/features/menu.js ${MENU_WEB_DIR}/features/menu.js COPYONLY)

lumenbrook_add_host_program(lumenbrook_menu_host ${MENU_WEB_DIR})
# Its own entry, which also takes native menu ids on standard input.
set_target_properties(lumenbrook_menu_host PROPERTIES SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_host_main.cpp)
add_test(NAME integration_menu
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/menu_test.py
    --host $<TARGET_FILE:lumenbrook_menu_host> --close-tool $<TARGET_FILE:lumenbrook_close_window>)
set_tests_properties(integration_menu PROPERTIES LABELS integration TIMEOUT 120)
