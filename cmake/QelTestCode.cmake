# qel_test_code_optimization(): the code of the current folder (test programs
# and their fixtures) is compiled at -O1 where its build type asks for more.
# Under the sanitizers, -O2 on the long bodies of test cases (gtest's macros,
# lambdas, fixtures) doubles their compile time and buys nothing; the code
# under test keeps the optimisation of the build type.
macro(qel_test_code_optimization)
  foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
    string(REGEX REPLACE "(^| )-O[0-9s]( |$)" "\\1-O1\\2" CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
  endforeach()
endmacro()
