# Conversions between the host's text encodings (no host dependencies).
kzq_add_test(TextEncodingsTest
  SOURCES ${CMAKE_SOURCE_DIR}/tests/Platform/Host/TextEncodingsTest.cpp
          ${CMAKE_SOURCE_DIR}/Platform/Host/TextEncodings.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/Platform)
