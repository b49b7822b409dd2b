# cmake -P: installs the build tree BINARY_DIR into WORK_DIR/prefix, builds the consumer in
# CONSUMER_DIR against it alone and runs it, then runs the installed ddhost with a registry
# of its own: it must load the installed module and register that library.
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" message ${ARGN})
  message(FATAL_ERROR "${message}")
endfunction()

# Runs a command; fails naming it unless it exits 0. Its standard output goes to `out`.
function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr TIMEOUT 300)
  if(NOT code EQUAL 0)
    string(JOIN " " command ${ARGN})
    fail("${command}\nexited with ${code}\n${stdout}\n${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(ignored ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})
set(module ${prefix}/${MODULE_DIR}/GNXTAS_H5A090702.so)
foreach(file ${BINDIR}/ddhost ${BINDIR}/ddsim ${MODULE_DIR}/GNXTAS_H5A090702.so ${INCLUDEDIR}/gnx/plugin.h
        ${INCLUDEDIR}/gnx/host.h ${INCLUDEDIR}/gnx/item_kinds.def)
  if(NOT EXISTS ${prefix}/${file})
    fail("the install has no ${file}")
  endif()
endforeach()

# The consumer sees the install only: no source or build folder on its paths.
run(ignored ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_BUILD_TYPE=Debug)
run(ignored ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(consumer ${WORK_DIR}/consumer/consumer)
if(NOT consumer MATCHES "device: ([^\n]+)\nmodule: GNXTAS_H5A090702.so\n")
  fail("the consumer printed:\n${consumer}")
endif()
set(device_name "${CMAKE_MATCH_1}")

# The installed ddhost, with an empty registry of its own and away from the build tree.
set(ENV{GNX_REGISTRY_DIR} ${WORK_DIR}/registry)
run(info ${prefix}/${BINDIR}/ddhost info --lang en)
if(NOT info MATCHES "Device: +([^\n]+)\n")
  fail("ddhost info printed:\n${info}")
endif()
string(FIND "${device_name}" "${CMAKE_MATCH_1}" at)
if(at EQUAL -1)
  fail("the consumer read the device name '${device_name}', ddhost '${CMAKE_MATCH_1}'")
endif()
file(REAL_PATH ${module} module)
if(NOT info MATCHES "Server path: +([^\n]*)\n")
  fail("ddhost info printed no server path:\n${info}")
endif()
file(REAL_PATH "${CMAKE_MATCH_1}" server_path)
get_filename_component(module_dir ${module} DIRECTORY)
if(NOT server_path STREQUAL module_dir)
  fail("the installed ddhost loaded ${CMAKE_MATCH_1}, not ${module}")
endif()
run(ignored ${prefix}/${BINDIR}/ddhost register)
file(STRINGS ${WORK_DIR}/registry/GNXTAS_H5A090702.reg library REGEX "^library ")
if(NOT library STREQUAL "library ${module}")
  fail("the registry entry names '${library}', not the installed ${module}")
endif()
run(ignored ${prefix}/${BINDIR}/ddsim --help)
message(STATUS "installed into ${prefix}; the consumer read '${device_name}'; registered ${module}")
