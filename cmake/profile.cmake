# Profile feedback for the release program, reproducible from the sources
# alone: a build of the program with counters (pgo/build, configured with
# BRENTHALY_PGO_GENERATE) plays the show with both answers, headless, on the
# data files this build generates; the libraries and the program are then
# compiled with what it counted. Code the training run never reached (the
# window) is optimised as it is without a profile.
#
# A new tree trains once. After that the profile stays as it is while the
# sources change, so that an edit compiles the edited file against the last
# profile and links, without building the counting program or playing the
# show again; GCC takes the counts of every function whose shape still
# matches them and optimises the others as it would without a profile.
# `cmake --build <tree> --target profile` trains anew on the current sources,
# and the next build compiles everything against the new counts.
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
  EXCLUDE_FROM_ALL ON)

# One training run of each answer.
set(pgo_train
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${pgo_profile}
  COMMAND sh -c "echo 0 | \"$0\" --headless --data \"$1\" >/dev/null && echo 1 | \"$0\" --headless --data \"$1\" >/dev/null"
          ${pgo_program} ${BRENTHALY_DATA_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${pgo_dir}/profile.stamp)

# The first profile of a tree. The stamp names no source: it is made when it
# is missing, and only then.
add_custom_command(
  OUTPUT ${pgo_dir}/profile.stamp
  ${pgo_train}
  DEPENDS brenthaly_pgo_training brenthaly_data
  COMMENT "Training run of the show for profile feedback"
  VERBATIM)
add_custom_target(brenthaly_pgo_profile DEPENDS ${pgo_dir}/profile.stamp)

# Training on request: the counting program follows the current sources (a
# build of its own, outside this build's job slots), the show is played
# again, and the new stamp makes every object compile anew.
cmake_host_system_information(RESULT pgo_jobs QUERY NUMBER_OF_LOGICAL_CORES)
add_custom_target(profile
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS
          ${CMAKE_COMMAND} --build ${pgo_dir}/build --target brenthaly --parallel ${pgo_jobs}
  ${pgo_train}
  DEPENDS brenthaly_pgo_training brenthaly_data
  COMMENT "Training run of the show on the current sources; the next build compiles against it"
  VERBATIM)

# -Wno-missing-profile: the files the training run never entered;
# -Wno-coverage-mismatch: the functions edited since the last training run;
# -fprofile-correction: an edited function whose shape still matches its old
# counts may find them no longer consistent ("corrupted profile info", an
# error otherwise): GCC smooths them rather than stop the build.
# GCC also notes the calls into an edited function whose counts it dropped,
# a warning no option names, so warnings stay warnings here: every source
# is compiled with warnings as errors in the counting build, with the same
# flags but the profile, whenever a tree trains.
set(pgo_use -fprofile-use -fprofile-partial-training -fprofile-correction -Wno-missing-profile -Wno-coverage-mismatch
    -fprofile-dir=${pgo_profile} -fprofile-prefix-path=${CMAKE_BINARY_DIR})
if(BRENTHALY_WERROR)
  list(APPEND pgo_use -Wno-error)
endif()
foreach(target brenthaly_machine brenthaly_show brenthaly_host brenthaly)
  target_compile_options(${target} PRIVATE ${pgo_use})
  add_dependencies(${target} brenthaly_pgo_profile)
  get_target_property(sources ${target} SOURCES)
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${pgo_dir}/profile.stamp)
endforeach()
