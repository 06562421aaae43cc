# qel_test_code_optimization(): the code of the current folder (test programs
# and their fixtures) is compiled at -O1 where its build type asks for more.
# Under the sanitizers, -O2 on the long bodies of test cases (gtest's macros,
# lambdas, fixtures) doubles their compile time and buys nothing; the code
# under test keeps the optimisation of the build type.
#
# In the sanitizer build, test code is checked by AddressSanitizer only: the
# undefined-behaviour checks cost a third of a test file's compile time and
# guard code that is never shipped. The code under test keeps both, and the
# programs still link both runtimes.
macro(qel_test_code_optimization)
  foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
    string(REGEX REPLACE "(^| )-O[0-9s]( |$)" "\\1-O1\\2" CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
  endforeach()
  if(QEL_SANITIZE)
    add_compile_options(-fno-sanitize=undefined)
  endif()
endmacro()
