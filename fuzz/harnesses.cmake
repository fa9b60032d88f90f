# The harnesses whose sources exist, shared by fuzz/ (libFuzzer binaries) and tests/fuzz/
# (replay drivers). A harness joins once the library it drives has an implementation, so
# the build stays green while a source is still being written.
set(KELMIRA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB kelmira_output_impl ${PROJECT_SOURCE_DIR}/output/*.cpp)

set(kelmira_fuzz_harnesses system_stream)
set(kelmira_fuzz_system_stream_file harness_system_stream.cpp)
set(kelmira_fuzz_system_stream_body RunSystemStream)
set(kelmira_fuzz_system_stream_libs kelmira_input)

# The decoder is complete once each of its headers with operations has its .cpp.
set(kelmira_mpeg1_complete TRUE)
foreach(unit mpeg_video_decoder bit_reader block_decoder inverse_dct vlc_tables)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/mpeg1/${unit}.cpp)
    set(kelmira_mpeg1_complete FALSE)
  endif()
endforeach()
if(kelmira_output_impl AND kelmira_mpeg1_complete)
  list(APPEND kelmira_fuzz_harnesses mpeg1 mpeg1_video)
  foreach(name mpeg1 mpeg1_video)
    set(kelmira_fuzz_${name}_file harness_mpeg1.cpp)
    set(kelmira_fuzz_${name}_libs kelmira_mpeg1 kelmira_frames kelmira_input)
  endforeach()
  set(kelmira_fuzz_mpeg1_body RunMpeg1)
  set(kelmira_fuzz_mpeg1_video_body RunMpeg1Video)
endif()

if(kelmira_output_impl AND EXISTS ${PROJECT_SOURCE_DIR}/theora/theora_source.cpp)
  list(APPEND kelmira_fuzz_harnesses theora)
  set(kelmira_fuzz_theora_file harness_theora.cpp)
  set(kelmira_fuzz_theora_body RunTheora)
  set(kelmira_fuzz_theora_libs kelmira_theora kelmira_frames kelmira_input)
endif()

# Adds executable `target` running harness `name` with the given extra source as its main.
function(kelmira_fuzz_executable target name main_source)
  add_executable(${target} ${main_source} ${KELMIRA_FUZZ_DIR}/fail.cpp
                 ${KELMIRA_FUZZ_DIR}/${kelmira_fuzz_${name}_file})
  target_compile_definitions(${target} PRIVATE KELMIRA_HARNESS=${kelmira_fuzz_${name}_body})
  target_link_libraries(${target} PRIVATE ${kelmira_fuzz_${name}_libs})
endfunction()
