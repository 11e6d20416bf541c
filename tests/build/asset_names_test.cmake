# Configures a small project that packs a web folder holding one file whose
# name the build cannot carry, and checks that configuring stops with a
# message naming that file; a folder of ordinary names configures.
# Run with: cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -P asset_names_test.cmake
foreach(name "plain name.js" "semi;colon.js" "back\\slash.js" "sub;folder/inner.js")
  string(MD5 tag "${name}")
  set(case_dir "${WORK_DIR}/${tag}")
  file(REMOVE_RECURSE "${case_dir}")
  file(WRITE "${case_dir}/web/index.html" "<p>page</p>")
  file(WRITE "${case_dir}/web/${name}" "export {};")
  file(WRITE "${case_dir}/project/CMakeLists.txt"
       "cmake_minimum_required(VERSION 3.25)\nproject(names CXX ASM)\n"
       "include(\"${SOURCE_DIR}/cmake/asset_store.cmake\")\n"
       "lumenbrook_add_asset_store(names_assets \"${case_dir}/web\")\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${case_dir}/project" -B "${case_dir}/build"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(name STREQUAL "plain name.js")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "a folder of ordinary names did not configure:\n${output}")
    endif()
  else()
    string(FIND "${output}" "${case_dir}/web/${name}" named)
    if(result EQUAL 0 OR named EQUAL -1)
      message(FATAL_ERROR "configuring with \"${name}\" gave ${result} without naming the file:\n${output}")
    endif()
  endif()
endforeach()
