# The fuzz targets: targets/<name>.cpp with its seeds in corpus/<name>/.
set(LUMENBROOK_FUZZ_TARGETS
  strict_record
  path_header
  asset_request
  print_schema
  menu_id
  plugin_manifest
  resource_name
  base64
  content_sniffer
  font_face
  packet)
