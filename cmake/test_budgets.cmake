# Time limits of the long scenario tests that grow with the machine's load. A test registered
# here keeps its limit in plain ctest runs; when TESSORK_TIME_FACTOR is set (scripts/test
# measures it with scripts/time-factor), ctest multiplies the limit by it as it reads the tests.
# The tests read the same variable for their own waits (web/playwright.config.ts,
# tests/shell/window_program.mjs), so a limit and the waits inside it grow together.

# Sets the test's TIMEOUT to `seconds` and records it for the scaling. The limit is also the
# test's COST: ctest starts the longest tests first, so that they do not end the suite alone.
function(tessork_test_budget name seconds)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${seconds} COST ${seconds})
  set_property(GLOBAL APPEND PROPERTY TESSORK_TEST_BUDGETS ${name} ${seconds})
endfunction()

# Writes the file ctest reads after every test is declared: the recorded limits and the scaling.
# Called from the test folder ctest reads last (tests/budgets).
function(tessork_write_test_budgets)
  get_property(budgets GLOBAL PROPERTY TESSORK_TEST_BUDGETS)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/test_budgets.cmake)
  file(WRITE ${out}.in
       "set(TESSORK_TEST_BUDGETS \"${budgets}\")\n"
       "include(\"${PROJECT_SOURCE_DIR}/cmake/scale_test_budgets.cmake\")\n")
  configure_file(${out}.in ${out} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${out})
endfunction()
