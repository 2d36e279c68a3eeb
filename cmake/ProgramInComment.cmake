# Moves the program's bytes (base64) out of the page's script into a comment
# inside <template id="program"> in the page: a browser reads a comment far
# faster than a string in a script, and the decoder (Browser.post.js) takes
# them from there.
#   cmake -DPAGE=TimeCalc.html -P ProgramInComment.cmake
file(READ "${PAGE}" page)
set(prefix "data:application/octet-stream;base64,")
string(REGEX MATCH "${prefix}[A-Za-z0-9+/=]+" program "${page}")
if(NOT program)
  message(FATAL_ERROR "${PAGE}: the program's bytes are not in the page")
endif()
string(LENGTH "${prefix}" prefix_length)
string(SUBSTRING "${program}" ${prefix_length} -1 bytes)
string(REPLACE "${program}" "${prefix}" page "${page}")
string(REPLACE "<template id=\"program\"></template>"
               "<template id=\"program\"><!--${bytes}--></template>" page "${page}")
file(WRITE "${PAGE}" "${page}")
