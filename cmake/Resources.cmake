include_guard(GLOBAL)

# quorvane_add_resource_repository(TARGET NAME ROOT [FILES...] [REGISTER])
#
# Encodes FILES (relative to ROOT) at build time into an enciphered resource repository named NAME and adds the
# generated source to TARGET, which then defines `std::shared_ptr<Quorvane::Resource::Repository> NAME_create()`
# (characters outside [A-Za-z0-9_] of NAME become '_'). REGISTER also registers it while the library is loaded.
# Call it in the directory that defines TARGET. The key is the cache variable QUORVANE_RESOURCE_KEY; it reaches
# qvrc through a file in the build tree, never through the sources.
function(quorvane_add_resource_repository target name root)
  cmake_parse_arguments(ARG "REGISTER" "" "" ${ARGN})
  # An empty list is allowed: the repository then exists (and is registered) with no entries, so a library
  # whose resources arrive later already offers the repository under its name.
  set(files ${ARG_UNPARSED_ARGUMENTS})

  string(LENGTH "${QUORVANE_RESOURCE_KEY}" _len)
  if(NOT _len EQUAL 64 OR NOT QUORVANE_RESOURCE_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "QUORVANE_RESOURCE_KEY must be 64 hexadecimal digits")
  endif()
  set(key_file ${CMAKE_BINARY_DIR}/qvrc/resource.key)
  # Rewritten only when the key changes, so repositories are regenerated exactly then.
  file(CONFIGURE OUTPUT ${key_file} CONTENT "${QUORVANE_RESOURCE_KEY}\n")

  set(inputs)
  foreach(f IN LISTS files)
    list(APPEND inputs ${root}/${f})
  endforeach()

  string(MAKE_C_IDENTIFIER "${name}" _id)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/qvrc/${_id}.cpp)
  set(options)
  if(ARG_REGISTER)
    list(APPEND options --register)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND qvrc ${options} ${output} ${name} @${key_file} ${root} ${files}
    DEPENDS qvrc ${inputs} ${key_file}
    COMMENT "Encoding resource repository ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  # Generated before its target compiles: it cannot join a batch that the build may compile first.
  set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
