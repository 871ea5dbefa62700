# Every library the project links, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
find_package(RapidJSON REQUIRED)
find_package(Qt6 COMPONENTS Widgets QUIET)

add_library(qmtr_deps INTERFACE)
add_library(qmtr::deps ALIAS qmtr_deps)
target_link_libraries(qmtr_deps INTERFACE
  PkgConfig::ICU PkgConfig::SQLITE PkgConfig::GCRYPT PkgConfig::CURL
  PkgConfig::ZLIB PkgConfig::MINIZIP PkgConfig::MHD PkgConfig::GSF
  Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(qmtr_deps INTERFACE ${RAPIDJSON_INCLUDE_DIRS})
# RapidJSON stays inside the JSON classes; std::string support keeps its use simple.
target_compile_definitions(qmtr_deps INTERFACE RAPIDJSON_HAS_STDSTRING=1)
