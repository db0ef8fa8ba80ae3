# The install tree: `cmake --install` of the build into a fresh prefix puts
# every file where GNUInstallDirs says, and the installed program plays the
# whole show from the installed data, also after the tree is moved
# elsewhere. Run by CTest as
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DBINDIR=... -DDATADIR=...
#         -DDATAROOTDIR=... -DMANDIR=... -DDOCDIR=... -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR WORK_DIR BINDIR DATADIR DATAROOTDIR MANDIR DOCDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_test.cmake needs -D${var}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(moved ${WORK_DIR}/moved)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()

function(expect_file path)
  if(NOT EXISTS ${prefix}/${path} OR IS_DIRECTORY ${prefix}/${path})
    message(FATAL_ERROR "the install has no file ${path}")
  endif()
endfunction()

# The program and every data file, byte for byte as the build made them.
expect_file(${BINDIR}/brenthaly)
file(GLOB data_files RELATIVE ${BUILD_DIR}/data ${BUILD_DIR}/data/*)
list(LENGTH data_files data_count)
if(data_count EQUAL 0)
  message(FATAL_ERROR "the build has no data files in ${BUILD_DIR}/data")
endif()
foreach(name ${data_files})
  expect_file(${DATADIR}/brenthaly/${name})
  file(SHA256 ${BUILD_DIR}/data/${name} built)
  file(SHA256 ${prefix}/${DATADIR}/brenthaly/${name} installed)
  if(NOT built STREQUAL installed)
    message(FATAL_ERROR "the installed ${name} differs from the built one")
  endif()
endforeach()

# The desktop entry starts the program by name with its icon, and names the
# window's class so that the desktop puts the window under the launcher.
set(desktop ${DATAROOTDIR}/applications/brenthaly.desktop)
expect_file(${desktop})
file(STRINGS ${prefix}/${desktop} entry)
foreach(line "[Desktop Entry]" "Type=Application" "Name=BrEnthaLy" "Exec=brenthaly" "Icon=brenthaly"
             "Terminal=false" "StartupWMClass=brenthaly" "Actions=study;" "[Desktop Action study]"
             "Exec=brenthaly --study")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "${desktop} has no line ${line}")
  endif()
endforeach()

# The AppStream metainfo, for software centres, naming the desktop entry.
set(metainfo ${DATAROOTDIR}/metainfo/org.brenthaly.BrEnthaLy.metainfo.xml)
expect_file(${metainfo})
file(READ ${prefix}/${metainfo} metainfo_text)
if(NOT metainfo_text MATCHES "<launchable type=\"desktop-id\">brenthaly.desktop</launchable>")
  message(FATAL_ERROR "${metainfo} does not name brenthaly.desktop")
endif()

# Icons of the hicolor theme: RGBA PNGs of their directory's size, and a
# scalable one.
expect_file(${DATAROOTDIR}/icons/hicolor/scalable/apps/brenthaly.svg)
foreach(size 16 24 32 48 128 256)
  set(icon ${DATAROOTDIR}/icons/hicolor/${size}x${size}/apps/brenthaly.png)
  expect_file(${icon})
  file(READ ${prefix}/${icon} header LIMIT 26 HEX)
  math(EXPR hex_size "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex_size}" 2 -1 hex_size)
  string(LENGTH "${hex_size}" digits)
  while(digits LESS 8)
    string(PREPEND hex_size 0)
    math(EXPR digits "${digits} + 1")
  endwhile()
  # Signature, IHDR length and type, width, height, depth 8, colour type 6.
  set(expected "89504e470d0a1a0a0000000d49484452${hex_size}${hex_size}0806")
  if(NOT header STREQUAL expected)
    message(FATAL_ERROR "${icon} is not a ${size} x ${size} RGBA PNG (header ${header})")
  endif()
endforeach()

expect_file(${MANDIR}/man6/brenthaly.6.gz)
expect_file(${DATAROOTDIR}/bash-completion/completions/brenthaly)
expect_file(${DOCDIR}/LICENSE)
expect_file(${DOCDIR}/copyright)
expect_file(${DOCDIR}/changelog.Debian.gz)

# The manual page formats without a warning, where groff is installed.
find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND gzip -dc ${prefix}/${MANDIR}/man6/brenthaly.6.gz
                  COMMAND ${GROFF} -ww -z -Tutf8 -man
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff finds fault with brenthaly.6: ${err}")
  endif()
endif()

# The installed program plays the whole show from the installed data, run
# from a directory that has nothing of the build.
file(WRITE ${WORK_DIR}/answer.txt "0\n")
function(run_show program expected_rc)
  execute_process(COMMAND ${program} --headless INPUT_FILE ${WORK_DIR}/answer.txt
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "${program} --headless ended with ${rc}, not ${expected_rc}: ${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
  set(run_error "${err}" PARENT_SCOPE)
endfunction()

run_show(${prefix}/${BINDIR}/brenthaly 0)
if(NOT run_output MATCHES "BrEnthaLy")
  message(FATAL_ERROR "the installed program's run shows no start-up question: ${run_output}")
endif()

# The data directory is found relative to the program, so the whole tree
# works wherever it is moved; without its data it says where it looked.
file(RENAME ${prefix} ${moved})
run_show(${moved}/${BINDIR}/brenthaly 0)
file(REMOVE_RECURSE ${moved}/${DATADIR}/brenthaly)
run_show(${moved}/${BINDIR}/brenthaly 74)
if(NOT run_error MATCHES "${moved}/${DATADIR}/brenthaly")
  message(FATAL_ERROR "the message of a missing data directory does not name it: ${run_error}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
