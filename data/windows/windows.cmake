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

# --- The programs' resources ----------------------------------------------------
# Each .exe carries an icon (Explorer, the Start menu, Apps & features), the
# version information of Properties, Details, and a manifest (DPI awareness,
# common controls 6, the Windows versions it is made for): program.rc.in and
# tiklo.manifest. Without them Windows shows a generic program, Details is
# empty, and the DPI awareness waits for Qt to set it at run time.
enable_language(RC)
find_program(TIKLO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TIKLO_ICOTOOL icotool REQUIRED)
set(TIKLO_WINDOWS_DATA ${CMAKE_CURRENT_LIST_DIR})

# The .ico drawn from the SVG in every size Windows picks from (16 in lists,
# 24 and 32 in the taskbar, 48 to 256 in Explorer's views). The 256 px image
# stays a PNG inside it, as Windows reads it; the smaller ones are bitmaps,
# which every reader takes.
set(svg ${PROJECT_SOURCE_DIR}/resources/tiklo.svg)
set(icon_dir ${CMAKE_BINARY_DIR}/icon)
set(TIKLO_WIN_ICON ${icon_dir}/tiklo.ico)
set(icon_args)
set(icon_pngs)
foreach(size IN ITEMS 16 24 32 48 64 128 256)
  set(png ${icon_dir}/tiklo-${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
    COMMAND ${TIKLO_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${svg}
    DEPENDS ${svg}
    VERBATIM)
  list(APPEND icon_pngs ${png})
  if(size EQUAL 256)
    list(APPEND icon_args --raw=${png})
  else()
    list(APPEND icon_args ${png})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${TIKLO_WIN_ICON}
  COMMAND ${TIKLO_ICOTOOL} --create --output=${TIKLO_WIN_ICON} ${icon_args}
  DEPENDS ${icon_pngs}
  COMMENT "Windows icon: ${TIKLO_WIN_ICON}"
  VERBATIM)
# A target, so that the programs' directories can wait for it.
add_custom_target(tiklo_windows_icon DEPENDS ${TIKLO_WIN_ICON})

# The copyright line of the licence file the folder carries (copyright.txt),
# so that Details and setup.exe's say the same; its holder is the company.
set(copyright_file ${PROJECT_SOURCE_DIR}/data/debian/copyright)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${copyright_file})
file(STRINGS ${copyright_file} copyright_line REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: *" "" copyright "${copyright_line}")
string(REGEX REPLACE "^[0-9, -]+ *" "" TIKLO_WIN_COMPANY "${copyright}")
if(copyright STREQUAL "" OR TIKLO_WIN_COMPANY STREQUAL "")
  message(FATAL_ERROR "no \"Copyright: <years> <holder>\" line in ${copyright_file}")
endif()
set(TIKLO_WIN_COPYRIGHT "Copyright (C) ${copyright}")

# Gives `program` (a target, named as its .exe) its resources, described in
# Details as `description`. Called from the program's own CMakeLists.txt.
function(tiklo_windows_resources program description)
  set(TIKLO_WIN_PROGRAM ${program})
  set(TIKLO_WIN_DESCRIPTION ${description})
  set(TIKLO_WIN_MANIFEST ${TIKLO_WINDOWS_DATA}/tiklo.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
  configure_file(${TIKLO_WINDOWS_DATA}/program.rc.in ${rc} @ONLY)
  target_sources(${program} PRIVATE ${rc})
  # windres reports no dependencies of its own: the icon and the manifest
  # rebuild the resources when they change.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${TIKLO_WIN_ICON};${TIKLO_WIN_MANIFEST}")
  add_dependencies(${program} tiklo_windows_icon)
endfunction()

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
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${stage}/README.txt
  COMMAND ${TIKLO_MINGW_STRIP} --strip-unneeded ${staged_binaries}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${TIKLO_WIN_NAME}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS tiklo tiklo-cli tiklo_translations ${TIKLO_QM_FILES} ${PROJECT_SOURCE_DIR}/data/debian/copyright
          ${PROJECT_SOURCE_DIR}/README.md
  COMMENT "Windows folder and zip: ${zip}"
  VERBATIM)
add_custom_target(windows_zip DEPENDS ${zip})

if(TIKLO_MAKENSIS)
  add_custom_command(
    OUTPUT ${setup}
    COMMAND ${TIKLO_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${PROJECT_VERSION} "-DCOPYRIGHT=${TIKLO_WIN_COPYRIGHT}"
            -DICON=${TIKLO_WIN_ICON} -DSTAGE=${stage} -DOUTFILE=${setup} ${CMAKE_CURRENT_LIST_DIR}/tiklo.nsi
    DEPENDS ${zip} ${TIKLO_WIN_ICON} ${CMAKE_CURRENT_LIST_DIR}/tiklo.nsi
    COMMENT "Windows installer: ${setup}"
    VERBATIM)
  add_custom_target(windows_setup DEPENDS ${setup})
endif()
