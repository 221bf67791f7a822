# Install test, run by ctest in script mode:
#   1. `cmake --install BUILD_DIR --prefix WORK_DIR/prefix`;
#   2. with PYTHON: the package lies where that interpreter's scheme puts it under the prefix, with
#      its stubs and py.typed, and a fresh interpreter started in another folder imports it from
#      there through PYTHONPATH and computes with it;
#   3. examples/cpp configures against the installed package (CMAKE_PREFIX_PATH), builds without
#      a warning, runs, and prints small residuals.
# Given: BUILD_DIR, WORK_DIR, EXAMPLE_DIR, GENERATOR, MAKE_PROGRAM, CXX_COMPILER, VERSION,
# PYTHON (empty for a build without the module), PYTHON_INSTALL_DIR (FERROWYN_PYTHON_INSTALL_DIR).

# Largest residuals accepted from the example: a few roundings of its 4x4 solve, and the
# tolerance that it gives conjugate gradients.
set(dense_residual_bound 1e-12)
set(cg_residual_bound 1e-8)

# Runs a command; a failure ends the test with the command's output. Sets `output`. The command
# travels as a list: its arguments hold no semicolons.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# An absolute FERROWYN_PYTHON_INSTALL_DIR is not relocated by --prefix: DESTDIR keeps that
# install inside the scratch folder too.
set(destdir "")
if(PYTHON AND IS_ABSOLUTE "${PYTHON_INSTALL_DIR}")
  set(destdir "${WORK_DIR}/destdir")
endif()
run("cmake --install" ${CMAKE_COMMAND} -E env "DESTDIR=${destdir}"
    ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
set(installed "${destdir}${prefix}")

# --- the Python package ---------------------------------------------------------------------------
if(PYTHON)
  if(destdir)
    set(site "${destdir}${PYTHON_INSTALL_DIR}")
  elseif(PYTHON_INSTALL_DIR)
    set(site "${installed}/${PYTHON_INSTALL_DIR}")
  else()
    run("sysconfig" "${PYTHON}" -c "import sysconfig
print(sysconfig.get_path('platlib', vars={'base': '${prefix}', 'platbase': '${prefix}'}))")
    string(STRIP "${output}" site)
  endif()
  run("EXT_SUFFIX" "${PYTHON}" -c "import sysconfig
print(sysconfig.get_config_var('EXT_SUFFIX'))")
  string(STRIP "${output}" suffix)
  foreach(file __init__.py _ferrowyn_nb${suffix} _ferrowyn_nb.pyi py.typed array_api/__init__.py)
    expect_file("${site}/ferrowyn/${file}")
  endforeach()

  # -P and the scratch folder as working directory: only PYTHONPATH can find the package.
  set(script [=[
import ast, os, sys
import ferrowyn
import ferrowyn.array_api
from ferrowyn import _ferrowyn_nb
site = os.path.realpath(sys.argv[1])
for module in (ferrowyn, _ferrowyn_nb, ferrowyn.array_api):
    path = os.path.realpath(module.__file__)
    assert path.startswith(site + os.sep), f"{module.__name__} imported from {path}"
with open(os.path.join(site, "ferrowyn", "_ferrowyn_nb.pyi"), encoding="utf-8") as stub:
    ast.parse(stub.read())
x = ferrowyn.solve(ferrowyn.array([[4.0, 1.0], [1.0, 3.0]]), ferrowyn.array([1.0, 2.0]))
assert max(abs(v - e) for v, e in zip(x.tolist(), [1 / 11, 7 / 11])) < 1e-15, x.tolist()
assert ferrowyn.zeros(2).__array_namespace__() is ferrowyn.array_api
print(ferrowyn.__version__)
]=])
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PYTHONPATH=${site}" PYTHONNOUSERSITE=1
            "${PYTHON}" -P -c "${script}" "${site}"
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(STRIP "${out}" out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL VERSION)
    message(FATAL_ERROR "importing the installed package failed (${status}):\n${out}\n${err}")
  endif()
  message(STATUS "ferrowyn ${out} imported from ${site}")
endif()

# --- the C++ package and its example --------------------------------------------------------------
set(example "${WORK_DIR}/example")
run("configuring examples/cpp" ${CMAKE_COMMAND} -S "${EXAMPLE_DIR}" -B "${example}"
    -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${installed}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wconversion -Werror")
file(STRINGS "${example}/CMakeCache.txt" found REGEX "^ferrowyn_DIR:")
string(REGEX REPLACE "^[^=]*=" "" found "${found}")
string(FIND "${found}" "${installed}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "examples/cpp found ferrowyn in ${found}, not in ${installed}")
endif()
run("building examples/cpp" ${CMAKE_COMMAND} --build "${example}")
run("running the example" "${example}/linear_systems")
message(STATUS "example output:\n${output}")

# The value that `pattern` captures in the example's output must be a number below `bound`.
function(expect_residual pattern bound)
  if(NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "the example printed no residual matching '${pattern}'")
  endif()
  if(NOT CMAKE_MATCH_1 LESS bound)
    message(FATAL_ERROR "residual ${CMAKE_MATCH_1} is not below ${bound}")
  endif()
endfunction()
expect_residual("max \\|A X - B\\| = ([^ \n]+)" ${dense_residual_bound})
expect_residual("\\|b - A x\\| = ([^ \n]+)" ${cg_residual_bound})
