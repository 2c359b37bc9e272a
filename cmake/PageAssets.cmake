# The embedded page: built with npm from page/ and turned into a compiled-in
# table by tools/embed_assets. Filled in with the frame.
add_library(mirvo_page_assets STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
