# What makes a Windows executable of kelmira one that Windows knows: a version resource and
# a manifest, and, for what a user is given, no debug sections in build-windows/bin (the
# unstripped executable stays beside its build directory's debug/ for debuggers).

# Adds the version resource (FileDescription `description`) and app/kelmira.manifest to
# `target`, and strips it after each link, keeping its debug information in
# ${CMAKE_BINARY_DIR}/debug/<name>.debug, linked to it by a debug link.
function(kelmira_windows_executable target description)
  set(KELMIRA_FILE_NAME ${target})
  set(KELMIRA_FILE_DESCRIPTION ${description})
  set(KELMIRA_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
  set(generated ${CMAKE_BINARY_DIR}/windows_resources/${target})
  configure_file(${PROJECT_SOURCE_DIR}/app/kelmira.manifest ${generated}/${target}.manifest @ONLY)
  set(KELMIRA_MANIFEST ${generated}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/app/version_info.rc.in ${generated}/version_info.rc @ONLY)
  target_sources(${target} PRIVATE ${generated}/version_info.rc)
  set_property(SOURCE ${generated}/version_info.rc APPEND PROPERTY OBJECT_DEPENDS
               ${generated}/${target}.manifest)
  set(debug ${CMAKE_BINARY_DIR}/debug/${target}.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debug
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
