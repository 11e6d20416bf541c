# A newcomer's first run: the command line (usage, version, the display that
# cannot be opened), scripts/run from another folder with the stand-in page as
# it ships, and what cmake --install leaves for the desktop. Included by the
# folder's CMakeLists.txt, after Python is found.
#
# The stand-in page is src/ copied whole, with one more module that reports
# what the page shows once it is up.
set(STANDIN_WEB_DIR ${CMAKE_CURRENT_BINARY_DIR}/standin_web)
set(STANDIN_SOURCE_DIR ${PROJECT_SOURCE_DIR}/src)
file(GLOB_RECURSE standin_files CONFIGURE_DEPENDS RELATIVE ${STANDIN_SOURCE_DIR} ${STANDIN_SOURCE_DIR}/*)
list(REMOVE_ITEM standin_files index.html)
foreach(file ${standin_files})
  configure_file(${STANDIN_SOURCE_DIR}/${file} ${STANDIN_WEB_DIR}/${file} COPYONLY)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/standin_report.js ${STANDIN_WEB_DIR}/standin_report.js COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${STANDIN_SOURCE_DIR}/index.html)
file(READ ${STANDIN_SOURCE_DIR}/index.html standin_page)
string(REPLACE "</body>" "<script type=\"module\" src=\"standin_report.js\"></script>\n</body>" standin_page "${standin_page}")
file(CONFIGURE OUTPUT ${STANDIN_WEB_DIR}/index.html CONTENT "${standin_page}" @ONLY)
lumenbrook_add_host_program(lumenbrook_standin_host ${STANDIN_WEB_DIR})

add_test(NAME integration_startup_options
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/startup_test.py options --host $<TARGET_FILE:lumenbrook>)
add_test(NAME integration_run_script
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/startup_test.py run-script
    --host $<TARGET_FILE:lumenbrook_standin_host> --repo ${PROJECT_SOURCE_DIR}
    --close-tool $<TARGET_FILE:lumenbrook_close_window>)
add_test(NAME integration_install
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
set_tests_properties(integration_startup_options integration_run_script integration_install
  PROPERTIES LABELS integration TIMEOUT 180)
