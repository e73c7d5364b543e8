# cmake -DDOC=<markdown> -DFILE=<source> -P QuotedVerbatim.cmake
# Fails unless the document quotes the source file as it stands.
file(READ "${DOC}" doc)
file(READ "${FILE}" source)
string(FIND "${doc}" "${source}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not quote ${FILE} as it stands")
endif()
