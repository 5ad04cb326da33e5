# Libraries the image engine links: the JPEG, PNG (with zlib), TIFF, WebP, AVIF and HEIF codecs.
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
target_link_libraries(lumacrest_engine PUBLIC PkgConfig::AVIF)
# Little CMS converts pictures with embedded colour profiles for the screen and to sRGB.
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
target_link_libraries(lumacrest_engine PUBLIC PkgConfig::LCMS2)
# libheif reads HEIF files (HEVC through libde265, which comes with the Debian package).
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
target_link_libraries(lumacrest_engine PUBLIC PkgConfig::HEIF)
# libexif reads the Exif block of JPEG files (the orientation the camera recorded).
pkg_check_modules(EXIF REQUIRED IMPORTED_TARGET libexif)
target_link_libraries(lumacrest_engine PUBLIC PkgConfig::EXIF)
