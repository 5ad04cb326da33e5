# Libraries the image engine links: the JPEG, PNG (with zlib), TIFF, WebP, AVIF and JPEG XL codecs.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(lumacrest_engine PUBLIC JPEG::JPEG PNG::PNG TIFF::TIFF ZLIB::ZLIB)
# libwebp decodes still pictures, libwebpdemux splits and composes animations.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
target_link_libraries(lumacrest_engine PUBLIC PkgConfig::WEBP)
# libavif reads AVIF files (its AV1 decoders come with the Debian package).
pkg_check_modules(AVIF REQUIRED IMPORTED_TARGET libavif)
target_link_libraries(lumacrest_engine PUBLIC PkgConfig::AVIF)
# libjxl reads and writes JPEG XL files (its parallel work runs on the program's thread pool).
pkg_check_modules(JXL REQUIRED IMPORTED_TARGET libjxl)
target_link_libraries(lumacrest_engine PUBLIC PkgConfig::JXL)
