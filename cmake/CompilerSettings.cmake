if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Woverloaded-virtual)
if(KVSSO_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
endif()

if(KVSSO_SANITIZERS)
    add_compile_options(-fsanitize=${KVSSO_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(-fsanitize=${KVSSO_SANITIZERS})
endif()

# One source folder. Its headers are included by folder and name, as in "StdUtil/Timer.h".
function(kvsso_add_component name type)
    add_library(${name} ${type} ${ARGN})
    cmake_path(GET CMAKE_CURRENT_SOURCE_DIR PARENT_PATH parent)
    target_include_directories(${name} PUBLIC ${parent} ${PROJECT_SOURCE_DIR}/include)
endfunction()
