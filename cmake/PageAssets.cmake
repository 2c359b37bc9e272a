# The embedded page: page/ is built with npm (MIRVO_BUILD_PAGE=ON) and every
# file of the page build (build/page-dist) becomes the compiled-in table of library
# mirvo_page_assets, made by the host tool embed_assets. With
# MIRVO_BUILD_PAGE=OFF the small stand-in page of tests/fixtures/page is
# embedded instead, so the native code builds without npm.
add_executable(embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets/main.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(MIRVO_PAGE_TABLE ${MIRVO_GENERATED_DIR}/page_assets.cpp)
if(MIRVO_BUILD_PAGE)
  # The project's own Node.js (.node/, brought by scripts/setup when the
  # machine's is too old) comes before the one on PATH.
  find_program(MIRVO_NPM_PROGRAM npm HINTS ${CMAKE_SOURCE_DIR}/.node/bin REQUIRED NO_CACHE)
  set(page ${CMAKE_SOURCE_DIR}/page)
  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${page}/src/* ${page}/public/*)
  set(page_settings ${MIRVO_SETTINGS_FILE})
  if(EXISTS ${MIRVO_SETTINGS_LOCAL_FILE})
    list(APPEND page_settings ${MIRVO_SETTINGS_LOCAL_FILE})
  endif()
  set(page_stamp ${CMAKE_BINARY_DIR}/page-build.stamp)
  add_custom_command(OUTPUT ${page_stamp}
    COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${page} -DNPM=${MIRVO_NPM_PROGRAM} -DOUT_DIR=${CMAKE_BINARY_DIR}/page-dist
            -DSETTINGS_LOCAL=${MIRVO_SETTINGS_LOCAL_FILE} -P ${CMAKE_SOURCE_DIR}/cmake/BuildPage.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
    DEPENDS ${page_sources} ${page}/index.html ${page}/package.json ${page}/package-lock.json
            ${page}/vite.config.ts ${page}/tsconfig.json ${page_settings} ${CMAKE_SOURCE_DIR}/cmake/BuildPage.cmake
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  # Each build folder keeps its own page, built with its own settings.
  set(MIRVO_PAGE_DIR ${CMAKE_BINARY_DIR}/page-dist)
  set(page_inputs ${page_stamp})
else()
  set(MIRVO_PAGE_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures/page)
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${MIRVO_PAGE_DIR}/*)
endif()

add_custom_command(OUTPUT ${MIRVO_PAGE_TABLE}
  COMMAND embed_assets ${MIRVO_PAGE_DIR} ${MIRVO_PAGE_TABLE}
  DEPENDS embed_assets ${page_inputs}
  COMMENT "Embedding the page from ${MIRVO_PAGE_DIR}"
  VERBATIM)
add_library(mirvo_page_assets STATIC ${MIRVO_PAGE_TABLE})
target_include_directories(mirvo_page_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
