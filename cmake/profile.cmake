# Profile feedback for the release program, reproducible from the sources
# alone: a build of the program with counters (pgo/build, configured with
# BRENTHALY_PGO_GENERATE) plays the show with both answers, headless, on the
# data files this build generates; the libraries and the program are then
# compiled with what it counted. The training build follows every change of
# the sources, and the profile with it; code the training run never reached
# (the window) is optimised as it is without a profile.
include(ExternalProject)

set(pgo_dir ${CMAKE_BINARY_DIR}/pgo)
set(pgo_profile ${pgo_dir}/profile)
set(pgo_program ${pgo_dir}/build/brenthaly)
ExternalProject_Add(brenthaly_pgo_training
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${pgo_dir}/build
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DBRENTHALY_WERROR=${BRENTHALY_WERROR}
    -DBRENTHALY_TESTS=OFF
    -DBRENTHALY_PGO=OFF
    -DBRENTHALY_PGO_GENERATE=${pgo_profile}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${pgo_program}
  BUILD_ALWAYS ON)

# The counts of one training run of each answer, made anew whenever the
# training program changes.
add_custom_command(
  OUTPUT ${pgo_dir}/profile.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${pgo_profile}
  COMMAND sh -c "echo 0 | \"$0\" --headless --data \"$1\" >/dev/null && echo 1 | \"$0\" --headless --data \"$1\" >/dev/null"
          ${pgo_program} ${BRENTHALY_DATA_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${pgo_dir}/profile.stamp
  DEPENDS ${pgo_program} brenthaly_pgo_training brenthaly_data
  COMMENT "Training run of the show for profile feedback"
  VERBATIM)
add_custom_target(brenthaly_pgo_profile DEPENDS ${pgo_dir}/profile.stamp)

# -Wno-missing-profile: the files the training run never entered.
set(pgo_use -fprofile-use -fprofile-partial-training -Wno-missing-profile -fprofile-dir=${pgo_profile}
    -fprofile-prefix-path=${CMAKE_BINARY_DIR})
foreach(target brenthaly_machine brenthaly_show brenthaly_host brenthaly)
  target_compile_options(${target} PRIVATE ${pgo_use})
  add_dependencies(${target} brenthaly_pgo_profile)
  get_target_property(sources ${target} SOURCES)
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${pgo_dir}/profile.stamp)
endforeach()
