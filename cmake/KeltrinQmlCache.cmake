# The QML of the application compiled ahead of time into the application library: a reader's
# first start (no QML cache on disk yet) then loads compiled units instead of parsing and
# compiling every file of its first screen. The .qrc files stay as they are and still carry the
# sources; the compiled units are registered under the same resource paths, which the QML engine
# looks up before it compiles a file itself. Bytecode only: no C++ is generated from the QML, so
# nothing here depends on the types the QML imports.
option(KELTRIN_QML_AHEAD_OF_TIME "Compile the application's QML into the application library" ON)

# The (resource path, file) pairs of the .qml and .js files in `qrc`, as "path|file" items.
function(_keltrin_qrc_qml_entries qrc out_var)
  get_filename_component(qrc_dir "${qrc}" DIRECTORY)
  file(READ "${qrc}" content)
  # One line per element, whatever the file's own layout.
  string(REGEX REPLACE ">[ \t\r\n]*<" ">\n<" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(prefix "/")
  set(entries)
  foreach(line IN LISTS lines)
    if(line MATCHES "<qresource[^>]*prefix=\"([^\"]*)\"")
      set(prefix "${CMAKE_MATCH_1}")
    elseif(line MATCHES "<qresource")
      set(prefix "/")
    elseif(line MATCHES "<file([^>]*)>([^<]+)</file>")
      set(attributes "${CMAKE_MATCH_1}")
      set(file "${CMAKE_MATCH_2}")
      if(NOT file MATCHES "\\.(qml|js|mjs)$")
        continue()
      endif()
      set(name "${file}")
      if(attributes MATCHES "alias=\"([^\"]*)\"")
        set(name "${CMAKE_MATCH_1}")
      endif()
      if(NOT prefix MATCHES "/$")
        set(name "/${name}")
      endif()
      set(path "${prefix}${name}")
      if(NOT path MATCHES "^/")
        set(path "/${path}")
      endif()
      list(APPEND entries "${path}|${qrc_dir}/${file}")
    endif()
  endforeach()
  set(${out_var} "${entries}" PARENT_SCOPE)
endfunction()

# Compiles the QML of the .qrc files among the sources of `targets` (relative paths taken from
# each target's source folder) into `library`, with the loader that registers them.
function(keltrin_precompile_qml library)
  cmake_parse_arguments(arg "" "" "FROM_TARGETS" ${ARGN})
  if(NOT KELTRIN_QML_AHEAD_OF_TIME)
    return()
  endif()
  if(NOT TARGET Qt6::qmlcachegen)
    message(STATUS "No qmlcachegen: the application's QML is compiled when it loads")
    return()
  endif()
  set(qmlcachegen Qt6::qmlcachegen)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${library}_qmlcache")
  set(resource_paths)
  set(compiled)
  foreach(target IN LISTS arg_FROM_TARGETS)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.qrc$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${source}")
        set(source "${source_dir}/${source}")
      endif()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
      _keltrin_qrc_qml_entries("${source}" entries)
      foreach(entry IN LISTS entries)
        string(REPLACE "|" ";" pair "${entry}")
        list(GET pair 0 path)
        list(GET pair 1 file)
        if(path IN_LIST resource_paths)
          continue()
        endif()
        list(APPEND resource_paths "${path}")
        string(REGEX REPLACE "[^A-Za-z0-9]" "_" stem "${path}")
        set(output "${out_dir}/${library}${stem}.cpp")
        add_custom_command(
          OUTPUT "${output}"
          COMMAND "${qmlcachegen}" --bare --only-bytecode --resource-path "${path}" -o "${output}" "${file}"
          DEPENDS "${qmlcachegen}" "${file}"
          VERBATIM)
        list(APPEND compiled "${output}")
      endforeach()
    endforeach()
  endforeach()
  set(list_file "${out_dir}/${library}_qml_loader_file_list.rsp")
  list(JOIN resource_paths "\n" listed)
  file(GENERATE OUTPUT "${list_file}" CONTENT "${listed}\n")
  set(loader "${out_dir}/${library}_qmlcache_loader.cpp")
  add_custom_command(
    OUTPUT "${loader}"
    COMMAND "${qmlcachegen}" --resource-name "qmlcache_${library}" -o "${loader}" "@${list_file}"
    DEPENDS "${qmlcachegen}" "${list_file}"
    VERBATIM)
  set_source_files_properties(${compiled} "${loader}" PROPERTIES SKIP_AUTOGEN ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${library} PRIVATE ${compiled} "${loader}")
  target_link_libraries(${library} PRIVATE Qt6::Qml)
endfunction()
