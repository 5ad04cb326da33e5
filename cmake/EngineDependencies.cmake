# Libraries the image engine links: the JPEG, PNG (with zlib) and TIFF codecs.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(lumacrest_engine PUBLIC JPEG::JPEG PNG::PNG TIFF::TIFF ZLIB::ZLIB)
