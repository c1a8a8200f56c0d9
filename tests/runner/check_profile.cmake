# Runs the runner with and without --profile: the run and its summary are the same
# (digest included), and the profiled one ends with a table of every phase of the
# step in step order, then the whole step, then the steps' median, 99.9th percentile
# and worst times. With standard output taken by a trace, the
# table goes with the summary to standard error.
# Run as: cmake -DRUNNER=<pelmora-run> -P check_profile.cmake
execute_process(COMMAND "${RUNNER}" --steps 300 --quiet RESULT_VARIABLE rc OUTPUT_VARIABLE plain)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pelmora-run failed: ${rc}")
endif()
execute_process(COMMAND "${RUNNER}" --steps 300 --quiet --profile RESULT_VARIABLE rc OUTPUT_VARIABLE profiled)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pelmora-run --profile failed: ${rc}")
endif()
if(plain MATCHES "step profile")
  message(FATAL_ERROR "a profile without --profile:\n${plain}")
endif()

string(FIND "${profiled}" "step profile:\n" at)
if(at LESS 0)
  message(FATAL_ERROR "no step profile:\n${profiled}")
endif()
string(SUBSTRING "${profiled}" 0 ${at} summary)
string(SUBSTRING "${profiled}" ${at} -1 table)
# The summary as without --profile, but for the two lines that time the run.
foreach(text plain summary)
  string(REGEX REPLACE "(wall time|steps/second): +[^\n]*\n" "" ${text} "${${text}}")
endforeach()
if(NOT summary STREQUAL plain)
  message(FATAL_ERROR "the summary differs with --profile:\n${summary}\nwithout:\n${plain}")
endif()
if(NOT summary MATCHES "state digest: +[0-9a-f]+\n")
  message(FATAL_ERROR "no digest in the summary:\n${summary}")
endif()

set(number "[0-9]+\\.[0-9][0-9][0-9]")
set(row "")
foreach(phase beginStep detectCollisions look numberContacts applyMouseSpring computeVelocities enterTreeRows
        assembleProblem solveContacts applyContactForces readTouch runBehaviours advance)
  string(APPEND row "  ${phase} +${number} +${number} +[0-9]+\\.[0-9]%\n")
endforeach()
set(time "[0-9]+\\.[0-9]")
if(NOT table MATCHES "^step profile:\n  phase +total ms +µs/step +share\n${row}  step +${number} +${number} +100\\.0%\nstep time: median ${time} µs, 99\\.9th percentile ${time} µs, worst ${time} µs\n$")
  message(FATAL_ERROR "not the table of the step's phases:\n${table}")
endif()

execute_process(COMMAND "${RUNNER}" --steps 3 --trace - --profile RESULT_VARIABLE rc OUTPUT_VARIABLE trace
                ERROR_VARIABLE errors)
if(NOT rc EQUAL 0 OR trace MATCHES "step profile" OR NOT errors MATCHES "state digest:[^\n]*\nstep profile:\n")
  message(FATAL_ERROR "with the trace on standard output, the table belongs on standard error:\n${errors}")
endif()
