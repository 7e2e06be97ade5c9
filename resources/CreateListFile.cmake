# Run as a script: creates LIST_FILE empty unless it already exists.
if(NOT EXISTS "${LIST_FILE}")
  file(WRITE "${LIST_FILE}" "")
endif()
