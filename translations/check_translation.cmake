# cmake -DLUPDATE=... -DLRELEASE=... -DTS=file.ts -DSOURCE_DIR=... -DWORK_DIR=... -P check_translation.cmake
#
# Fails when the sources hold a text that TS lacks, or TS holds one that is
# not translated. TS itself is left alone: a copy is brought up to date.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
get_filename_component(name ${TS} NAME)
file(COPY ${TS} DESTINATION ${WORK_DIR})
set(copy ${WORK_DIR}/${name})
execute_process(COMMAND ${LUPDATE} -no-obsolete -locations none -extensions cpp,h
                        ${SOURCE_DIR}/ui ${SOURCE_DIR}/text ${SOURCE_DIR}/cli ${SOURCE_DIR}/resources ${SOURCE_DIR}/sim
                        -ts ${copy}
                OUTPUT_VARIABLE updated ERROR_VARIABLE updated RESULT_VARIABLE rc)
message("${updated}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lupdate failed")
endif()
if(NOT updated MATCHES "\\(0 new and [0-9]+ already existing\\)")
  message(FATAL_ERROR "${name} lacks texts of the sources: run scripts/update-translations and translate them")
endif()
execute_process(COMMAND ${LRELEASE} ${copy} -qm ${WORK_DIR}/check.qm
                OUTPUT_VARIABLE released ERROR_VARIABLE released RESULT_VARIABLE rc)
message("${released}")
if(NOT rc EQUAL 0 OR NOT released MATCHES " 0 unfinished" OR released MATCHES "Ignored")
  message(FATAL_ERROR "${name} has texts without a translation")
endif()
