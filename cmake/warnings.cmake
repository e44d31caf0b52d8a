# The warnings our own code compiles with, one list per language, declared
# here alone. A target links the INTERFACE target PRIVATE, so that the flags
# never reach the programs that use ours. Two callers keep flags of their own
# on purpose, since they stand for an outside program: the C++98 check of
# wirelink.h and the packaged consumer project.
set(WIRELINK_CXX_WARNINGS -Wall -Wextra -Wpedantic)
set(WIRELINK_C_WARNINGS -Wall -Wextra -Wpedantic)

# Declares the INTERFACE target NAME with the warnings above; with FATAL true
# every warning is an error. The main build makes wirelink_warnings fatal
# under WIRELINK_WERROR (CI); the fuzz build declares it never fatal.
function(wirelink_declare_warnings name fatal)
  add_library(${name} INTERFACE)
  target_compile_options(${name} INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:${WIRELINK_CXX_WARNINGS}>"
    "$<$<COMPILE_LANGUAGE:C>:${WIRELINK_C_WARNINGS}>")
  if(fatal)
    target_compile_options(${name} INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:-Werror>")
  endif()
endfunction()
