# The command line's fuzz targets, taken in by fuzz/CMakeLists.txt: the
# host's arguments (cli_args) and its scenario files (cli_scenario), each
# input run in-process through RunDiscrobot, contained. Their seed corpora
# are corpus/<name>/, their dictionaries <name>.dict.
# A scenario file's inputs reach 64 KiB, as the simulator's scenarios do
# (fuzz/CMakeLists.txt): deep nesting is a class of input of its own.
if(TARGET discrobot_cli)
  set(cli_args_max_len 4096)
  set(cli_scenario_max_len 65536)
  foreach(name IN ITEMS cli_args cli_scenario)
    discrobot_fuzz_target(NAME ${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp LIBS discrobot_cli
                          MAX_LEN ${${name}_max_len})
    # The runs may name the scenarios of the tests and of the documentation,
    # copied to their scratch folder.
    target_compile_definitions(fuzz_${name} PRIVATE
      DISCROBOT_CLI_SCENARIOS="${PROJECT_SOURCE_DIR}/tools/tests/scenarios"
      DISCROBOT_CLI_EXAMPLES="${PROJECT_SOURCE_DIR}/docs/examples")
  endforeach()
endif()
