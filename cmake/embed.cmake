# pelora_embed(TARGET NAME FILES f1 f2 ...) turns files into byte arrays in a generated source:
#   namespace pelora::embedded { extern const std::span<const unsigned char> <NAME>_<stem>; }
# and <NAME>_find(fileName), which looks a file up by its name (empty when it is not embedded).
# Each file's symbol is its file name with non-identifier characters replaced by '_'.
function(pelora_embed target name)
  cmake_parse_arguments(E "" "" "FILES" ${ARGN})
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}.cpp)
  set(out_h ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.h)
  set(abs_files)
  foreach(f ${E_FILES})
    get_filename_component(abs ${f} ABSOLUTE)
    list(APPEND abs_files ${abs})
  endforeach()
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DOUT_CPP=${out_cpp} -DOUT_H=${out_h}
            "-DFILES=${abs_files}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${abs_files} ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding ${name}"
    VERBATIM)
  add_library(${target} STATIC ${out_cpp})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
