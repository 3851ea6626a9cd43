# Lays out the LibAV folder: links to the system's media libraries under their versioned
# and unversioned names. The support library is built into the same folder.

# The media libraries in load order, with the header that holds each one's major version.
set(ZELK_MEDIA_LIBRARIES
    avutil:libavutil/version.h:LIBAVUTIL
    swresample:libswresample/version_major.h:LIBSWRESAMPLE
    swscale:libswscale/version_major.h:LIBSWSCALE
    postproc:libpostproc/version_major.h:LIBPOSTPROC
    avcodec:libavcodec/version_major.h:LIBAVCODEC
    avformat:libavformat/version_major.h:LIBAVFORMAT
    avfilter:libavfilter/version_major.h:LIBAVFILTER)

# Sets ZELK_MAJOR_<name> in the caller's scope: the major version of lib<name> as its headers say.
function(zelk_media_major name header macro)
    set(hpath "")
    string(REPLACE "version_major.h" "version.h" header2 ${header})
    foreach(h ${header} ${header2})
        foreach(base ${LIBAV_INCLUDE_DIRS} /usr/include/${CMAKE_LIBRARY_ARCHITECTURE} /usr/include)
            if(NOT hpath AND EXISTS ${base}/${h})
                set(hpath ${base}/${h})
            endif()
        endforeach()
    endforeach()
    if(NOT hpath)
        message(FATAL_ERROR "No version header for lib${name}")
    endif()
    file(STRINGS ${hpath} line REGEX "#define ${macro}_VERSION_MAJOR")
    string(REGEX MATCH "[0-9]+" major "${line}")
    set(ZELK_MAJOR_${name} ${major} PARENT_SCOPE)
endfunction()

# Links the system's media libraries into dir under both names, except those named after EXCLUDE,
# and the support library of the LibAV folder when WITH_MYUTIL is given.
function(zelk_link_media_libraries dir)
    cmake_parse_arguments(ARG "WITH_MYUTIL" "" "EXCLUDE" ${ARGN})
    file(MAKE_DIRECTORY ${dir})
    pkg_get_variable(libdir libavutil libdir)
    foreach(entry ${ZELK_MEDIA_LIBRARIES})
        string(REPLACE ":" ";" parts ${entry})
        list(GET parts 0 name)
        list(GET parts 1 header)
        list(GET parts 2 macro)
        if(name IN_LIST ARG_EXCLUDE)
            continue()
        endif()
        zelk_media_major(${name} ${header} ${macro})
        set(major ${ZELK_MAJOR_${name}})
        set(target ${libdir}/lib${name}.so.${major})
        if(NOT EXISTS ${target})
            message(FATAL_ERROR "Missing ${target}")
        endif()
        file(CREATE_LINK ${target} ${dir}/lib${name}.so.${major} SYMBOLIC)
        file(CREATE_LINK lib${name}.so.${major} ${dir}/lib${name}.so SYMBOLIC)
    endforeach()
    if(ARG_WITH_MYUTIL)
        # Dangling until the support library is built.
        file(CREATE_LINK ${ZELK_BIN_DIR}/LibAV/libmyutil.so ${dir}/libmyutil.so SYMBOLIC)
    endif()
endfunction()

function(zelk_lay_libav_folder dir)
    zelk_link_media_libraries(${dir})
endfunction()
