# Runs the demo on its embedded data and checks the lines that show each behaviour.
execute_process(COMMAND ${DEMO} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "customerbook failed (${rc}):\n${out}\n${err}")
endif()
foreach(expected
    "(5 records)"
    "posted: PHONE '(650)555-0106'"
    "posted: PHONE '(212)555-0107', ZIP '10002', STATE 'NY'"
    "posted: PHONE '(914)555-0108', ZIP '10598'"
    "rejected: EkqInvalidValue:"
    "the record is still in dsInsert state with ZIP '1000A'"
    "IsSequenced with the OnFilter handler from the form file: False"
    "IsSequenced after OnFilter is cleared: True"
    "changes: 3, errors: 0, left in the log: 0, records in the source: 8"
    "saved to ")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "customerbook's output lacks \"${expected}\":\n${out}")
  endif()
endforeach()
execute_process(COMMAND ${DEMO} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
string(FIND "${out}" "--state" at)
if(NOT rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "customerbook --help:\n${out}")
endif()
