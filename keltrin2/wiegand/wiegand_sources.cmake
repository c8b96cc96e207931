# The Wiegand decoder's sources, relative to this folder: one list for the application's build
# and the fuzzers' (fuzz/), which compile them with clang.
set(KELTRIN_WIEGAND_SOURCES
  fascn_parser.cpp fascn_parser.h
  wiegand_format.cpp wiegand_format.h
  wiegand_format_factory.cpp wiegand_format_factory.h
  wiegand_input_parser.cpp wiegand_input_parser.h
  wiegand_log.h)
# Where the built-in definitions are compiled in from: read as ":/assets/wf_ini".
set(KELTRIN_WIEGAND_ASSET_BASE ${CMAKE_CURRENT_LIST_DIR}/../)
set(KELTRIN_WIEGAND_ASSET ${CMAKE_CURRENT_LIST_DIR}/../assets/wf_ini)
