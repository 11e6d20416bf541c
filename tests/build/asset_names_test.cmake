# Builds a small project that packs a web folder of files with every kind of
# name a build tool or a CMake list could take for syntax, and checks with
# packed_names_check.cpp that each file is an entry with its bytes and is
# served under its path; then that a build of the unchanged folder packs
# nothing again, and that changing, adding and removing such files reaches
# the store at the next build. Runs once with each generator at hand.
# Run with: cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -DPACKER=<pack_assets>
#           -P asset_names_test.cmake
# The names are written one call each: a CMake list of them would split
# those that hold ";" and join those that hold "[" with their neighbours.
function(write_odd_names web)
  file(WRITE "${web}/a;b.txt" "semicolon")
  file(WRITE "${web}/sub;folder/inner;name.js" "export {};")
  file(WRITE "${web}/a;b.txt;/deeper.txt" "deeper")
  file(WRITE "${web}/back\\slash.txt" "back slash")
  file(WRITE "${web}/two  spaces .txt" "spaces")
  file(WRITE "${web}/'single' and \"double\".txt" "quotes")
  file(WRITE "${web}/$HOME and \${dollar}.txt" "dollars")
  file(WRITE "${web}/#hash.txt" "hash")
  file(WRITE "${web}/colon:equals=percent%.txt" "colon")
  file(WRITE "${web}/[open bracket.txt" "open")
  file(WRITE "${web}/close] bracket.txt" "close")
  file(WRITE "${web}/star*question?.txt" "star")
  file(WRITE "${web}/café ünï 名前.txt" "non-ASCII")
  file(WRITE "${web}/-leading dash.txt" "dash")
  file(WRITE "${web}/line\nend.txt" "line end")
endfunction()

function(check_store build web)
  execute_process(COMMAND "${build}/packed_names_check" "${web}" RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${generator}: the packed store does not match the web folder:\n${output}")
  endif()
endfunction()

function(build_project build)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${generator}: the build failed:\n${output}")
  endif()
endfunction()

set(generators "Unix Makefiles")
find_program(NINJA ninja)
if(NINJA)
  list(APPEND generators "Ninja")
endif()

foreach(generator IN LISTS generators)
  string(MD5 tag "${generator}")
  set(case_dir "${WORK_DIR}/${tag}")
  set(web "${case_dir}/web")
  set(build "${case_dir}/build")
  file(REMOVE_RECURSE "${case_dir}")
  file(WRITE "${web}/index.html" "<p>page</p>")
  write_odd_names("${web}")
  file(WRITE "${case_dir}/project/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(names CXX ASM)
set(CMAKE_CXX_STANDARD 23)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
add_executable(lumenbrook_pack_assets IMPORTED)
set_target_properties(lumenbrook_pack_assets PROPERTIES IMPORTED_LOCATION \"${PACKER}\")
include(\"${SOURCE_DIR}/cmake/asset_store.cmake\")
lumenbrook_add_asset_store(names_assets \"${web}\")
target_include_directories(names_assets PRIVATE \"${SOURCE_DIR}\")
add_executable(packed_names_check \"${SOURCE_DIR}/tests/build/packed_names_check.cpp\"
  \"${SOURCE_DIR}/host/asset_store.cpp\" \"${SOURCE_DIR}/host/asset_perfect_hash.cpp\"
  \"${SOURCE_DIR}/host/content_sniffer.cpp\" \"${SOURCE_DIR}/base/utf8.cpp\")
target_include_directories(packed_names_check PRIVATE \"${SOURCE_DIR}\")
target_link_libraries(packed_names_check PRIVATE names_assets PkgConfig::BROTLIDEC)
")
  execute_process(COMMAND "${CMAKE_COMMAND}" -G "${generator}" -S "${case_dir}/project" -B "${build}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${generator}: a web folder of odd names did not configure:\n${output}")
  endif()
  build_project("${build}")
  check_store("${build}" "${web}")

  # An unchanged folder is not packed again: the table keeps the old time
  # of change given to it here.
  set(table "${build}/names_assets.dir/packed/assets_table.cpp")
  execute_process(COMMAND touch -d @1000000000 "${table}")
  build_project("${build}")
  file(TIMESTAMP "${table}" stamp "%s" UTC)
  if(NOT stamp STREQUAL "1000000000")
    message(FATAL_ERROR "${generator}: a build of the unchanged web folder wrote the table again")
  endif()

  # Changed, added and removed files reach the store at the next build.
  file(WRITE "${web}/a;b.txt" "changed")
  file(WRITE "${web}/new;\\file\$.txt" "new")
  file(REMOVE "${web}/#hash.txt")
  build_project("${build}")
  check_store("${build}" "${web}")
endforeach()
