# Header-only libraries from Debian's packages (nlohmann-json3-dev, libcli11-dev), for native
# and cross builds alike. A cross build cannot put the host's /usr/include on its include path
# (its C library headers would shadow the target's), so it gets a folder of its own that holds
# only a link to the library's header folder.
#   reelsift_header_only(TARGET FOLDER)   e.g. reelsift_header_only(reelsift_json nlohmann)
function(reelsift_header_only target folder)
    if(TARGET ${target})
        return()
    endif()
    find_path(${target}_ROOT ${folder} PATHS /usr/include /usr/local/include
              NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    add_library(${target} INTERFACE)
    if(CMAKE_CROSSCOMPILING)
        set(dir ${CMAKE_BINARY_DIR}/header-only/${target})
        file(MAKE_DIRECTORY ${dir})
        file(CREATE_LINK ${${target}_ROOT}/${folder} ${dir}/${folder} SYMBOLIC)
        target_include_directories(${target} SYSTEM INTERFACE ${dir})
    else()
        target_include_directories(${target} SYSTEM INTERFACE ${${target}_ROOT})
    endif()
endfunction()
