# lumenbrook_add_asset_store(<target> <web folder>)
#
# Makes the STATIC library <target>, which defines
# lumenbrook::embedded_asset_store() over every file under <web folder>. Link
# it beside lumenbrook_app into exactly one program. The folder is packed
# again whenever a file under it is added, changed or removed.
function(lumenbrook_add_asset_store target web_dir)
  get_filename_component(web_dir "${web_dir}" ABSOLUTE)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.dir/packed")
  file(MAKE_DIRECTORY "${out_dir}")

  # The glob is checked again on every build, so an added or removed file
  # makes CMake run again; the listing file then changes, and the packer with it.
  # Linked folders are followed, as the packer follows them.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS FOLLOW_SYMLINKS LIST_DIRECTORIES false "${web_dir}/*")
  # A semicolon in a name splits it into list items (every piece after the
  # first is relative), and the build tool takes a backslash for a separator:
  # such a file cannot be a dependency, so configuring stops and names it.
  set(name "")
  foreach(piece IN LISTS inputs ITEMS "/")
    if(IS_ABSOLUTE "${piece}")
      if(name MATCHES "[;\\]")
        # The indented line keeps the name whole: CMake does not wrap it.
        message(FATAL_ERROR "The web folder holds a file whose name the build cannot carry "
                            "(it contains a semicolon or a backslash):\n  ${name}")
      endif()
      set(name "${piece}")
    else()
      string(APPEND name ";${piece}")
    endif()
  endforeach()
  list(SORT inputs)
  string(JOIN "\n" listing ${inputs})
  set(listing_file "${out_dir}/inputs.txt")
  set(old_listing "")
  if(EXISTS "${listing_file}")
    file(READ "${listing_file}" old_listing)
  endif()
  if(NOT EXISTS "${listing_file}" OR NOT old_listing STREQUAL listing)
    file(WRITE "${listing_file}" "${listing}")
  endif()

  add_custom_command(
    OUTPUT "${out_dir}/assets_table.cpp" "${out_dir}/assets_blob.S" "${out_dir}/assets.bin"
    COMMAND lumenbrook_pack_assets --cache "${out_dir}/cache" "${web_dir}" "${out_dir}" "${target}"
    DEPENDS lumenbrook_pack_assets "${listing_file}" ${inputs}
    COMMENT "Packing the web folder ${web_dir} into ${target}"
    VERBATIM)
  # The assembler's .incbin reads the streams, which no scanner sees.
  set_source_files_properties("${out_dir}/assets_blob.S" PROPERTIES OBJECT_DEPENDS "${out_dir}/assets.bin")

  add_library(${target} STATIC "${out_dir}/assets_table.cpp" "${out_dir}/assets_blob.S")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
