# The harnesses, shared by fuzz/ (libFuzzer binaries) and tests/fuzz/ (replay drivers):
# for each, its source file, its body's name and the libraries it drives.
set(KELMIRA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(kelmira_fuzz_harnesses system_stream mpeg1 mpeg1_video theora)

set(kelmira_fuzz_system_stream_file harness_system_stream.cpp)
set(kelmira_fuzz_system_stream_body RunSystemStream)
set(kelmira_fuzz_system_stream_libs kelmira_input)

foreach(name mpeg1 mpeg1_video)
  set(kelmira_fuzz_${name}_file harness_mpeg1.cpp)
  set(kelmira_fuzz_${name}_libs kelmira_engine kelmira_mpeg1)
endforeach()
set(kelmira_fuzz_mpeg1_body RunMpeg1)
set(kelmira_fuzz_mpeg1_video_body RunMpeg1Video)

set(kelmira_fuzz_theora_file harness_theora.cpp)
set(kelmira_fuzz_theora_body RunTheora)
set(kelmira_fuzz_theora_libs kelmira_engine kelmira_theora)

# Adds executable `target` running harness `name` with the given extra source as its main.
function(kelmira_fuzz_executable target name main_source)
  add_executable(${target} ${main_source} ${KELMIRA_FUZZ_DIR}/fail.cpp
                 ${KELMIRA_FUZZ_DIR}/${kelmira_fuzz_${name}_file})
  target_compile_definitions(${target} PRIVATE KELMIRA_HARNESS=${kelmira_fuzz_${name}_body})
  target_link_libraries(${target} PRIVATE ${kelmira_fuzz_${name}_libs})
endfunction()
