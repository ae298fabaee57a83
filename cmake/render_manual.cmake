# Renders the manual page as plain text with CR LF line ends, for the Windows archive.
# cmake -DGROFF=... -DINPUT=quorvel.1 -DOUTPUT=quorvel.txt -P render_manual.cmake
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u -P-o
  INPUT_FILE ${INPUT}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${INPUT}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
