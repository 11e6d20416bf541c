# lumenbrook_add_asset_store(<target> <web folder>)
#
# Makes the STATIC library <target>, which defines
# lumenbrook::host::embedded_asset_store() over every file under <web folder>,
# whatever its name. Link it beside lumenbrook_app into exactly one program.
#
# No name of the folder's files passes through CMake or the build tool: a
# CMake list splits a name at each ";" (and keeps one whole across "[" and
# "]"), and Make and Ninja read "\", "$", "#", ";", ":" and blanks in a
# dependency as their own syntax, while a file name may hold any byte but "/".
# So the packer walks the folder itself, at every build; it keeps a record of
# what it packed and packs again only when a file was added, changed, renamed
# or removed, and it leaves outputs whose bytes stay the same untouched, so an
# unchanged folder costs the walk and nothing is compiled again.
function(lumenbrook_add_asset_store target web_dir)
  get_filename_component(web_dir "${web_dir}" ABSOLUTE)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.dir/packed")
  file(MAKE_DIRECTORY "${out_dir}")
  set(outputs "${out_dir}/assets_table.cpp" "${out_dir}/assets_blob.S" "${out_dir}/assets.bin")

  # The outputs are byproducts, which Ninja checks again after the step
  # (restat); Make compares them when it builds the library, after this target.
  add_custom_target(${target}_pack
    COMMAND lumenbrook_pack_assets --cache "${out_dir}/cache" --state "${out_dir}/state.txt"
            "${web_dir}" "${out_dir}" "${target}"
    BYPRODUCTS ${outputs}
    COMMENT "Packing the web folder ${web_dir} into ${target} where it changed"
    VERBATIM)
  add_dependencies(${target}_pack lumenbrook_pack_assets)
  # The assembler's .incbin reads the streams, which no scanner sees.
  set_source_files_properties("${out_dir}/assets_blob.S" PROPERTIES OBJECT_DEPENDS "${out_dir}/assets.bin")

  add_library(${target} STATIC "${out_dir}/assets_table.cpp" "${out_dir}/assets_blob.S")
  add_dependencies(${target} ${target}_pack)
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
