# Every library the project links, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Each search asks pkg-config several times, so the libraries only the product
# links are found in one.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBS REQUIRED IMPORTED_TARGET sqlite3 libgcrypt zlib minizip libmicrohttpd libgsf-1)
find_package(RapidJSON REQUIRED)
find_package(Qt6 COMPONENTS Widgets QUIET)

add_library(qmtr_deps INTERFACE)
add_library(qmtr::deps ALIAS qmtr_deps)
target_link_libraries(qmtr_deps INTERFACE
  PkgConfig::ICU PkgConfig::CURL PkgConfig::LIBS
  Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(qmtr_deps INTERFACE ${RAPIDJSON_INCLUDE_DIRS})
# RapidJSON stays inside the JSON classes; std::string support keeps its use simple.
target_compile_definitions(qmtr_deps INTERFACE RAPIDJSON_HAS_STDSTRING=1)
