# cmake -DDIR=<folder> -P CheckNoMediaLink.cmake
# Fails when an executable or shared library under DIR imports a media library symbol: the
# program opens those libraries at run time and must never be linked against them. Links are
# skipped (the LibAV folder links to the libraries themselves).
if(NOT DIR OR NOT IS_DIRECTORY "${DIR}")
    message(FATAL_ERROR "No folder to check: '${DIR}'")
endif()
find_program(NM nm REQUIRED)
# Programs sit at the top; shared libraries anywhere below. Media files the tests write meanwhile
# (fixtures, outputs) are neither, so a file appearing or vanishing mid-scan cannot disturb it.
file(GLOB programs LIST_DIRECTORIES false "${DIR}/*")
list(FILTER programs EXCLUDE REGEX "/[^/]*\\.[^/]*$")
file(GLOB_RECURSE libraries LIST_DIRECTORIES false "${DIR}/*.so" "${DIR}/*.so.*")
set(candidates ${programs} ${libraries})
set(checked 0)
set(offenders "")
foreach(f ${candidates})
    if(IS_SYMLINK "${f}")
        continue()
    endif()
    file(READ "${f}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    execute_process(COMMAND ${NM} -D --undefined-only "${f}" OUTPUT_VARIABLE out RESULT_VARIABLE rc
                    ERROR_QUIET)
    if(NOT rc EQUAL 0)
        # Relocatable objects and the like have no dynamic symbol table.
        continue()
    endif()
    math(EXPR checked "${checked} + 1")
    string(REGEX MATCHALL "[Uw] (av|sws_|swr_|swscale_|swresample_|postproc_)[A-Za-z0-9_@.]*" hits "${out}")
    if(hits)
        string(REPLACE ";" ", " hits "${hits}")
        string(APPEND offenders "\n  ${f}: ${hits}")
    endif()
endforeach()
if(checked EQUAL 0)
    message(FATAL_ERROR "No executable or shared library found under ${DIR}")
endif()
if(offenders)
    message(FATAL_ERROR "Media library symbols imported directly:${offenders}")
endif()
message(STATUS "${checked} binaries under ${DIR} import no media library symbol")
