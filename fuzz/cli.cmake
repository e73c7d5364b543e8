# The command line's fuzzing targets, taken in by fuzz/CMakeLists.txt: the
# host's arguments (cli_args) and its scenario files (cli_scenario), each
# input run in-process through RunDiscrobot, contained. Their seed corpora
# are corpus/<target>/, the arguments' dictionary cli_args.dict.
if(TARGET discrobot_cli)
  # The host's own code is instrumented for coverage like the library's.
  target_compile_options(discrobot_cli PRIVATE -fsanitize=fuzzer-no-link)
  foreach(target IN ITEMS cli_args cli_scenario)
    discrobot_fuzz_target(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
    target_link_libraries(${target} PRIVATE discrobot_cli)
    # The runs may name the scenarios of the tests and of the documentation,
    # copied to their scratch folder.
    target_compile_definitions(${target} PRIVATE
      DISCROBOT_CLI_SCENARIOS="${PROJECT_SOURCE_DIR}/tools/tests/scenarios"
      DISCROBOT_CLI_EXAMPLES="${PROJECT_SOURCE_DIR}/docs/examples")
  endforeach()
endif()
