# nlohmann-json for a cross build: the library is headers only, and the build machine's copy
# (Debian's nlohmann-json3-dev) serves every target. Its folder is seen through a link of its own,
# so that the target compiler is not given the build machine's whole include folder.
find_path(lumora_nlohmann_include nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT lumora_nlohmann_include)
  message(FATAL_ERROR "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
endif()
set(lumora_nlohmann_view ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${lumora_nlohmann_view})
file(CREATE_LINK ${lumora_nlohmann_include}/nlohmann ${lumora_nlohmann_view}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${lumora_nlohmann_view})
