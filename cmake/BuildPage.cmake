# Builds the page in PAGE_DIR with NPM: `npm ci` first when node_modules is
# missing or was installed from another lock, then `npm run build` into
# OUT_DIR with the build settings overrides of SETTINGS_LOCAL.
# The node beside npm runs everything below (vite, tsc), not just npm itself.
get_filename_component(npm_dir ${NPM} DIRECTORY)
set(ENV{PATH} "${npm_dir}:$ENV{PATH}")
set(lock ${PAGE_DIR}/package-lock.json)
set(stamp ${PAGE_DIR}/node_modules/.mirvo-lock-stamp)
set(install FALSE)
if(NOT EXISTS ${stamp})
  set(install TRUE)
else()
  file(SHA256 ${lock} lock_hash)
  file(SHA256 ${stamp} stamp_hash)
  if(NOT lock_hash STREQUAL stamp_hash)
    set(install TRUE)
  endif()
endif()
if(install)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${PAGE_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${PAGE_DIR}")
  endif()
  file(COPY_FILE ${lock} ${stamp})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env MIRVO_BUILD_SETTINGS_LOCAL=${SETTINGS_LOCAL}
                  ${NPM} run build -- --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${PAGE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${PAGE_DIR}")
endif()
