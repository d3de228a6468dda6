# The template expander stands on the platform layer alone: its library and program link nothing
# but the platform layer and the shared build options. libs: their link libraries, joined by "|".
string(REPLACE "|" ";" libs "${libs}")
foreach(lib IN LISTS libs)
  if(NOT lib MATCHES "^(palaver_options|palaver_platform|palaver_launchlet)$")
    message(FATAL_ERROR "launchlet links ${lib}; it may link only the platform layer")
  endif()
endforeach()
message(STATUS "launchlet links: ${libs}")
