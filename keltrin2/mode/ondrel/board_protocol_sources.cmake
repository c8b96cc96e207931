# The board protocol's pure parts (the command cipher, the command text, the reading of the
# board's answers), relative to this folder: one list for the application's build and the
# fuzzers' (fuzz/), which compile them with clang. They need Qt Core and nothing else.
set(KELTRIN_BOARD_PROTOCOL_SOURCES
  ondrel_auth_service.cpp ondrel_auth_service.h
  ondrel_http_answer.cpp ondrel_http_answer.h
  ondrel_raw_answer.cpp ondrel_raw_answer.h
  ondrel_response_service.cpp ondrel_response_service.h
  xtea_crypto.cpp xtea_crypto.h)
