# The Windows build's deployment: build/windows/tiklo-<version>-win64.zip and
# tiklo-<version>-setup.exe (NSIS), both from one folder of the programs with
# the DLLs they load. There is no windeployqt for this Qt: the list is here.
# Included by the top-level file before any target is made, so that the
# test programs run under wine (scripts/wine-run) with these DLLs found.

# The mingw-w64 runtime the programs and Qt link against.
set(TIKLO_MINGW_RUNTIME)
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${dll} of the mingw-w64 runtime not found (${CMAKE_CXX_COMPILER})")
  endif()
  list(APPEND TIKLO_MINGW_RUNTIME ${path})
endforeach()

set(TIKLO_QT_DLLS)
foreach(module IN ITEMS Core Gui Widgets)
  list(APPEND TIKLO_QT_DLLS $<TARGET_FILE:Qt6::${module}>)
endforeach()
set(qt_plugins ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
set(TIKLO_QT_PLATFORM ${qt_plugins}/platforms/qwindows.dll)
set(TIKLO_QT_STYLE ${qt_plugins}/styles/qwindowsvistastyle.dll)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(dll_dirs ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
  foreach(dll IN LISTS TIKLO_MINGW_RUNTIME)
    get_filename_component(dir ${dll} DIRECTORY)
    list(APPEND dll_dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dll_dirs)
  list(JOIN dll_dirs "," dll_dirs)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run ${dll_dirs})
endif()

find_program(TIKLO_MINGW_STRIP x86_64-w64-mingw32-strip REQUIRED)
find_program(TIKLO_MAKENSIS makensis)

set(TIKLO_WIN_NAME tiklo-${PROJECT_VERSION}-win64)
set(stage ${CMAKE_BINARY_DIR}/${TIKLO_WIN_NAME})
set(zip ${CMAKE_BINARY_DIR}/${TIKLO_WIN_NAME}.zip)
set(setup ${CMAKE_BINARY_DIR}/tiklo-${PROJECT_VERSION}-setup.exe)

# Everything copied is stripped: the Qt and runtime DLLs come with their
# symbols (59 MB in all; 26 MB stripped).
set(staged_binaries ${stage}/tiklo.exe ${stage}/tiklo-cli.exe ${stage}/platforms/qwindows.dll
                    ${stage}/styles/qwindowsvistastyle.dll)
foreach(module IN ITEMS Core Gui Widgets)
  list(APPEND staged_binaries ${stage}/$<TARGET_FILE_NAME:Qt6::${module}>)
endforeach()
foreach(dll IN LISTS TIKLO_MINGW_RUNTIME)
  get_filename_component(name ${dll} NAME)
  list(APPEND staged_binaries ${stage}/${name})
endforeach()

add_custom_command(
  OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/platforms ${stage}/styles ${stage}/translations
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tiklo> $<TARGET_FILE:tiklo-cli> ${TIKLO_QT_DLLS}
          ${TIKLO_MINGW_RUNTIME} ${stage}
  COMMAND ${CMAKE_COMMAND} -E copy ${TIKLO_QT_PLATFORM} ${stage}/platforms
  COMMAND ${CMAKE_COMMAND} -E copy ${TIKLO_QT_STYLE} ${stage}/styles
  COMMAND ${CMAKE_COMMAND} -E copy ${TIKLO_QM_FILES} ${stage}/translations
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/debian/copyright ${stage}/copyright.txt
  COMMAND ${TIKLO_MINGW_STRIP} --strip-unneeded ${staged_binaries}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${TIKLO_WIN_NAME}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS tiklo tiklo-cli tiklo_translations ${TIKLO_QM_FILES} ${PROJECT_SOURCE_DIR}/data/debian/copyright
  COMMENT "Windows folder and zip: ${zip}"
  VERBATIM)
add_custom_target(windows_zip DEPENDS ${zip})

if(TIKLO_MAKENSIS)
  add_custom_command(
    OUTPUT ${setup}
    COMMAND ${TIKLO_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage} -DOUTFILE=${setup}
            ${CMAKE_CURRENT_LIST_DIR}/tiklo.nsi
    DEPENDS ${zip} ${CMAKE_CURRENT_LIST_DIR}/tiklo.nsi
    COMMENT "Windows installer: ${setup}"
    VERBATIM)
  add_custom_target(windows_setup DEPENDS ${setup})
endif()
