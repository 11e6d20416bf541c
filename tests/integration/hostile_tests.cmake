# The host against a hostile page and a compromised web process. Included
# from this folder's CMakeLists.txt, after Python is found.
#
# The program lives in a folder of its own, so that its web-extension folder
# holds, beside the real extension, the module that plays the compromised web
# process (WebKit loads every module of the folder into the web process).
set(HOSTILE_DIR ${CMAKE_CURRENT_BINARY_DIR}/hostile)
lumenbrook_add_host_program(lumenbrook_hostile_host ${CMAKE_CURRENT_LIST_DIR}/hostile_web)
set_target_properties(lumenbrook_hostile_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HOSTILE_DIR})
add_library(lumenbrook_hostile_web_process MODULE ${CMAKE_CURRENT_LIST_DIR}/hostile_web_process.cpp)
target_include_directories(lumenbrook_hostile_web_process PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(lumenbrook_hostile_web_process PRIVATE lumenbrook_wire_web_process PkgConfig::WEBEXT PkgConfig::GIO)
lumenbrook_web_process_module(lumenbrook_hostile_web_process)
set_target_properties(lumenbrook_hostile_web_process PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${HOSTILE_DIR}/web-extension)
add_custom_target(lumenbrook_hostile_extensions
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:lumenbrook-web-extension> ${HOSTILE_DIR}/web-extension/
  DEPENDS lumenbrook-web-extension lumenbrook_hostile_web_process)
add_dependencies(lumenbrook_hostile_host lumenbrook_hostile_extensions)

add_test(NAME integration_hostile
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/hostile_test.py --host $<TARGET_FILE:lumenbrook_hostile_host>)
set_tests_properties(integration_hostile PROPERTIES LABELS integration TIMEOUT 240)
