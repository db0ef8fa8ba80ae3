# The browser build (emcmake cmake): the machine and the show as they are,
# with libxmp built for WebAssembly by tools/web/build-libxmp.sh and the data
# files that the native build's generators wrote.
set(BRENTHALY_WEB_XMP "" CACHE PATH "Where tools/web/build-libxmp.sh installed libxmp for WebAssembly")
set(BRENTHALY_WEB_DATA "" CACHE PATH "The data files of a native build (its data directory)")
if(NOT EXISTS "${BRENTHALY_WEB_XMP}/lib/libxmp.a" OR NOT EXISTS "${BRENTHALY_WEB_XMP}/include/xmp.h")
  message(FATAL_ERROR "BRENTHALY_WEB_XMP (${BRENTHALY_WEB_XMP}) has no lib/libxmp.a and include/xmp.h: "
                      "run tools/web/build-libxmp.sh, or ./build.sh web")
endif()
if(NOT IS_DIRECTORY "${BRENTHALY_WEB_DATA}")
  message(FATAL_ERROR "BRENTHALY_WEB_DATA (${BRENTHALY_WEB_DATA}) is not the data directory of a native build")
endif()
set(BRENTHALY_TESTS OFF)

# A quit request unwinds the show by an exception: emscripten's own
# exceptions in the Asyncify program, WebAssembly's in the JSPI program
# (src/host/web/CMakeLists.txt), each on its own copy of the libraries.
set(BRENTHALY_WEB_ASYNCIFY_EH -fexceptions)
set(BRENTHALY_WEB_JSPI_EH -fwasm-exceptions)

# The same name the native build links libxmp by. Its 4.5 header includes
# <emscripten.h> inside its extern "C" block: included first, it is not
# included there again.
add_library(PkgConfig::XMP STATIC IMPORTED)
set_target_properties(PkgConfig::XMP PROPERTIES
  IMPORTED_LOCATION "${BRENTHALY_WEB_XMP}/lib/libxmp.a"
  INTERFACE_INCLUDE_DIRECTORIES "${BRENTHALY_WEB_XMP}/include"
  INTERFACE_COMPILE_OPTIONS "SHELL:-include emscripten.h")
