# Libraries the image engine links: the JPEG, PNG (with zlib), TIFF, WebP, AVIF, HEIF and JPEG XL
# codecs.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(lumacrest_engine PUBLIC JPEG::JPEG PNG::PNG TIFF::TIFF ZLIB::ZLIB)
# libwebp decodes and encodes still pictures, libwebpdemux splits and composes animations and
# finds the colour profile, libwebpmux adds the colour profile to a written file.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
target_link_libraries(lumacrest_engine PUBLIC PkgConfig::WEBP)
# libavif reads and writes AVIF files (its AV1 decoders and the aom encoder come with the Debian
# package).
pkg_check_modules(AVIF REQUIRED IMPORTED_TARGET libavif)
# Little CMS converts pictures with embedded colour profiles for the screen and to sRGB.
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
target_link_libraries(lumacrest_engine PUBLIC PkgConfig::LCMS2)
# libheif reads HEIF files (HEVC through libde265, which comes with the Debian package).
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
# libexif reads the Exif block of JPEG files (the orientation the camera recorded).
pkg_check_modules(EXIF REQUIRED IMPORTED_TARGET libexif)
target_link_libraries(lumacrest_engine PUBLIC PkgConfig::EXIF)
# libjxl reads and writes JPEG XL files (its parallel work runs on the program's thread pool).
pkg_check_modules(JXL REQUIRED IMPORTED_TARGET libjxl)

# libavif, libheif and libjxl are opened when a picture of theirs is first read or written
# (formats/LazyLibrary.h), so no start of the programs pays for loading them and the codecs they
# bring along: the engine takes their headers and the sonames to open, and links only the dynamic
# loader. Code that calls them itself (the tests) links them through lumacrest_lazy_codecs.
find_program(LUMACREST_OBJDUMP NAMES objdump ${CMAKE_OBJDUMP} REQUIRED)
# The soname of library `name` among the pkg-config link libraries of `prefix`, into `out`.
function(lumacrest_soname out prefix name)
  foreach(lib ${${prefix}_LINK_LIBRARIES})
    get_filename_component(base ${lib} NAME)
    if(base MATCHES "^lib${name}\\.so")
      execute_process(COMMAND ${LUMACREST_OBJDUMP} -p ${lib} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
      if(NOT failed AND dump MATCHES "SONAME +([^ \n]+)")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "No soname found for lib${name} in ${${prefix}_LINK_LIBRARIES}")
endfunction()
lumacrest_soname(LUMACREST_AVIF_SONAME AVIF avif)
lumacrest_soname(LUMACREST_HEIF_SONAME HEIF heif)
lumacrest_soname(LUMACREST_JXL_SONAME JXL jxl)
set(LUMACREST_LAZY_SONAMES ${LUMACREST_AVIF_SONAME} ${LUMACREST_HEIF_SONAME} ${LUMACREST_JXL_SONAME}
    CACHE INTERNAL "Libraries the engine opens on first use")
target_compile_definitions(lumacrest_engine PRIVATE
  LUMACREST_AVIF_SONAME="${LUMACREST_AVIF_SONAME}"
  LUMACREST_HEIF_SONAME="${LUMACREST_HEIF_SONAME}"
  LUMACREST_JXL_SONAME="${LUMACREST_JXL_SONAME}")
target_include_directories(lumacrest_engine PUBLIC
  $<TARGET_PROPERTY:PkgConfig::AVIF,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:PkgConfig::HEIF,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:PkgConfig::JXL,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(lumacrest_engine PUBLIC
  $<TARGET_PROPERTY:PkgConfig::AVIF,INTERFACE_COMPILE_OPTIONS>
  $<TARGET_PROPERTY:PkgConfig::HEIF,INTERFACE_COMPILE_OPTIONS>
  $<TARGET_PROPERTY:PkgConfig::JXL,INTERFACE_COMPILE_OPTIONS>)
target_link_libraries(lumacrest_engine PUBLIC ${CMAKE_DL_LIBS})
add_library(lumacrest_lazy_codecs INTERFACE)
target_link_libraries(lumacrest_lazy_codecs INTERFACE PkgConfig::AVIF PkgConfig::HEIF PkgConfig::JXL)
