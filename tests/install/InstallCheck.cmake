cmake_minimum_required(VERSION 3.25)
# Installs the build tree into a fresh prefix and checks what a desktop needs to list and start the
# program.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${err}")
endif()

set(entry "${PREFIX}/${DATADIR}/applications/palaverdesk.desktop")
set(icon "${PREFIX}/${DATADIR}/icons/hicolor/scalable/apps/palaverdesk.svg")
foreach(f "${entry}" "${icon}" "${PREFIX}/${BINDIR}/palaverdesk"
          "${PREFIX}/${DATADIR}/palaverdesk/resource/forum_view.htm"
          "${PREFIX}/${DATADIR}/palaverdesk/database/conf/conf.db")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The entry names the program by its installed name and the icon by its theme name.
file(STRINGS "${entry}" lines)
set(seen "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(Type|Name|Exec|Icon|Categories)=(.*)$")
    list(APPEND seen "${CMAKE_MATCH_1}")
    set(value_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
foreach(key Type Name Exec Icon Categories)
  if(NOT key IN_LIST seen)
    message(FATAL_ERROR "desktop entry lacks ${key}=")
  endif()
endforeach()
if(NOT value_Type STREQUAL "Application" OR NOT value_Exec MATCHES "^palaverdesk( |$)"
   OR NOT value_Icon STREQUAL "palaverdesk")
  message(FATAL_ERROR "desktop entry: Type=${value_Type} Exec=${value_Exec} Icon=${value_Icon}")
endif()
file(READ "${icon}" svg)
if(NOT svg MATCHES "<svg")
  message(FATAL_ERROR "the icon is not an SVG picture")
endif()
file(REMOVE_RECURSE "${PREFIX}")
