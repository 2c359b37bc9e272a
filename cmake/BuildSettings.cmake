# The build settings live in one file at the root, build-settings.json, read by
# both the page build (page/vite.config.ts) and this native build. A git-ignored
# build-settings.local.json (written by the local cloud stack's setup) overrides
# single keys of it; a test build names its own overrides file with
# -DMIRVO_SETTINGS_LOCAL_FILE=...
set(MIRVO_SETTINGS_FILE ${CMAKE_SOURCE_DIR}/build-settings.json)
set(MIRVO_SETTINGS_LOCAL_FILE ${CMAKE_SOURCE_DIR}/build-settings.local.json CACHE FILEPATH
    "Overrides of single build settings")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MIRVO_SETTINGS_FILE})
if(EXISTS ${MIRVO_SETTINGS_LOCAL_FILE})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MIRVO_SETTINGS_LOCAL_FILE})
endif()

function(mirvo_read_setting key out)
  file(READ ${MIRVO_SETTINGS_FILE} base)
  string(JSON value ERROR_VARIABLE err GET "${base}" ${key})
  if(err)
    set(value "")
  endif()
  if(EXISTS ${MIRVO_SETTINGS_LOCAL_FILE})
    file(READ ${MIRVO_SETTINGS_LOCAL_FILE} local)
    string(JSON local_value ERROR_VARIABLE local_err GET "${local}" ${key})
    if(NOT local_err)
      set(value "${local_value}")
    endif()
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

mirvo_read_setting(cloudProjectUrl MIRVO_CLOUD_PROJECT_URL)

# Google's base addresses. Empty (the committed default) keeps Google's own
# hosts; a test build points them at a stand-in. Only https is accepted, as
# the program sends its client secret and tokens there.
foreach(pair googleAccountsUrl:ACCOUNTS googleOAuthUrl:OAUTH googleUserinfoUrl:USERINFO googleDriveUrl:DRIVE)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 key)
  list(GET pair 1 name)
  mirvo_read_setting(${key} MIRVO_GOOGLE_${name}_URL)
  if(NOT MIRVO_GOOGLE_${name}_URL STREQUAL "" AND NOT MIRVO_GOOGLE_${name}_URL MATCHES "^https://[^\"\\]+$")
    message(FATAL_ERROR "build setting ${key} must be empty or an https:// address: ${MIRVO_GOOGLE_${name}_URL}")
  endif()
endforeach()

set(MIRVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${MIRVO_GENERATED_DIR})
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${MIRVO_GENERATED_DIR}/build_settings.hpp @ONLY)
