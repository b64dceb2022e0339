# Fails unless the shared library LIB defines exactly the six exported
# functions of the public header as its dynamic symbols.
execute_process(COMMAND nm -D --defined-only "${LIB}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" rows "${out}")
set(names)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${row}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(want kal_exp kal_export kal_export_get_default_args kal_imp kal_imp_get_default_args
         kal_set_message_handler)
if(NOT names STREQUAL want)
  message(FATAL_ERROR "exported: ${names}\nwanted:   ${want}")
endif()
