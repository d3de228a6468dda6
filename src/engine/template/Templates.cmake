# The page templates of offline topic pages (one per content rule of the shipped conf.db) and the
# page script they load, staged beside the build's other shipped files and installed with them.
# The install step's template expander later rewrites the installed templates.
set(_template_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB _template_files CONFIGURE_DEPENDS ${_template_dir}/*.htm)
file(GLOB_RECURSE _template_resources CONFIGURE_DEPENDS RELATIVE ${_template_dir}/resource ${_template_dir}/resource/*)

set(_staged_templates)
foreach(_file IN LISTS _template_files)
  get_filename_component(_name ${_file} NAME)
  set(_out ${PALAVER_STAGE_DIR}/template/${_name})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_file} ${_out}
    DEPENDS ${_file} VERBATIM)
  list(APPEND _staged_templates ${_out})
endforeach()
foreach(_rel IN LISTS _template_resources)
  set(_out ${PALAVER_STAGE_DIR}/resource/${_rel})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_template_dir}/resource/${_rel} ${_out}
    DEPENDS ${_template_dir}/resource/${_rel} VERBATIM)
  list(APPEND _staged_templates ${_out})
endforeach()
add_custom_target(palaver_page_templates ALL DEPENDS ${_staged_templates})

install(FILES ${_template_files} DESTINATION ${PALAVER_DATA_INSTALL_DIR}/template)
install(DIRECTORY ${_template_dir}/resource/ DESTINATION ${PALAVER_DATA_INSTALL_DIR}/resource)
