# cmake -P script: makes a combined module object's hidden symbols local, then
# gives back global scope to what EXPORT_SYMBOL named. gcc already keeps an
# exported symbol visible; clang ignores a visibility given after the
# definition, so the names are taken from the export records instead.
# Inputs: OBJCOPY, NM, IN, OUT, RENAMES (objcopy options separated by "|").
string(REPLACE "|" ";" RENAMES "${RENAMES}")
execute_process(COMMAND ${OBJCOPY} --localize-hidden ${RENAMES} ${IN} ${OUT}
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "objcopy failed on ${IN}")
endif()
execute_process(COMMAND ${NM} ${OUT} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "nm failed on ${OUT}")
endif()
string(REGEX MATCHALL "__ferrow_ksym_[A-Za-z0-9_]+" records "${symbols}")
set(globalize)
foreach(record ${records})
  string(REPLACE "__ferrow_ksym_" "" name ${record})
  if(NOT name MATCHES "^ctor_")
    list(APPEND globalize --globalize-symbol=${name})
  endif()
endforeach()
if(globalize)
  list(REMOVE_DUPLICATES globalize)
  execute_process(COMMAND ${OBJCOPY} ${globalize} ${OUT} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "objcopy failed on ${OUT}")
  endif()
endif()
