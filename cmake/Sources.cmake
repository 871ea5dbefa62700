# Sources are found by folder, so that adding a file needs no edit here.
# Qt-using classes live in a ui/ folder of their subsystem and go to qmtr_ui only.
# The ui/ test looks at the path inside the checkout, so a checkout that itself
# lies under a folder named "ui" is not mistaken for one.
function(qmtr_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.c)
    foreach(file ${found})
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${file})
      if(NOT relative MATCHES "/ui/")
        list(APPEND result ${file})
      endif()
    endforeach()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(qmtr_ui_sources out)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*/ui/*.cpp)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
