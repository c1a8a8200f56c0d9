// Python arguments turned into C++ values, every refusal one line that names the
// argument and what it takes: pybind11's own conversions answer a wrong type with a
// list of signatures, and take any object with __bool__ as a bool.

#pragma once

#include <pybind11/pybind11.h>

#include <climits>
#include <string>

namespace pelmora::python {

namespace py = pybind11;

inline std::string typeName(const py::handle& value) {
  return py::str(py::type::of(value).attr("__name__"));
}

// An int: a Python int or anything with __index__ (NumPy's integers), but not a bool,
// which is an int to Python and never meant as a number here. `takes` says what the
// argument takes, for the message.
inline py::int_ toIndex(const char* name, const py::handle& value, const char* takes = "an int") {
  if (PyBool_Check(value.ptr()) || PyIndex_Check(value.ptr()) == 0)
    throw py::type_error(std::string(name) + " must be " + takes + ", not " + typeName(value));
  auto index = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  return index;
}

// An int in [low, high]; `range` writes the interval for the message.
inline long long toInt(const char* name, const py::handle& value, long long low, long long high,
                       const char* range) {
  const py::int_ index = toIndex(name, value);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || v < low || v > high)
    throw py::value_error(std::string(name) + " must be in " + range + ", got " + std::string(py::repr(value)));
  return v;
}

// True or False, Python's or NumPy's; anything else (1, None, a list) is refused
// rather than read by its truth.
inline bool toFlag(const char* name, const py::handle& value) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  const std::string type = typeName(value);
  // NumPy's bool is numpy.bool_ before NumPy 2 and numpy.bool from it.
  if ((type == "bool_" || type == "bool") && std::string(py::str(py::type::of(value).attr("__module__"))) == "numpy")
    return PyObject_IsTrue(value.ptr()) == 1;
  throw py::type_error(std::string(name) + " must be a bool, not " + type);
}

// A real number: an int, a float or NumPy's (numbers.Real), not a bool.
inline double toReal(const char* name, const py::handle& value) {
  static PyObject* const real = py::object(py::module_::import("numbers").attr("Real")).release().ptr();
  if (PyBool_Check(value.ptr()) || PyObject_IsInstance(value.ptr(), real) != 1)
    throw py::type_error(std::string(name) + " must be a real number, not " + typeName(value));
  const double v = PyFloat_AsDouble(value.ptr());
  if (v == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  return v;
}

inline std::string toText(const char* name, const py::handle& value, const char* takes = "a str") {
  if (!PyUnicode_Check(value.ptr()))
    throw py::type_error(std::string(name) + " must be " + takes + ", not " + typeName(value));
  return value.cast<std::string>();
}

// An argument taken as it comes, for the functions above to convert, and shown in
// signatures (help() and pybind11's message for a wrong keyword) as what it takes.
template <typename Shown>
struct Arg {
  py::handle value;  // borrowed: the call's arguments keep it alive
};

#define PELMORA_SHOWN_AS(Tag, text) \
  struct Tag {                      \
    static constexpr auto name = py::detail::const_name(text); \
  }
PELMORA_SHOWN_AS(ShownInt, "int");
PELMORA_SHOWN_AS(ShownBool, "bool");
PELMORA_SHOWN_AS(ShownReal, "float");
PELMORA_SHOWN_AS(ShownText, "str");
PELMORA_SHOWN_AS(ShownOptionalInt, "Optional[int]");
PELMORA_SHOWN_AS(ShownOptionalText, "Optional[str]");
PELMORA_SHOWN_AS(ShownArray, "numpy.ndarray");
PELMORA_SHOWN_AS(ShownInts, "Iterable[int]");
PELMORA_SHOWN_AS(ShownOptionalInts, "Optional[Sequence[Optional[int]]]");
PELMORA_SHOWN_AS(ShownBytes, "bytes");
PELMORA_SHOWN_AS(ShownOptionalScene, "Optional[SceneFile]");
#undef PELMORA_SHOWN_AS

using IntArg = Arg<ShownInt>;
using BoolArg = Arg<ShownBool>;
using RealArg = Arg<ShownReal>;
using TextArg = Arg<ShownText>;
using OptionalIntArg = Arg<ShownOptionalInt>;
using OptionalTextArg = Arg<ShownOptionalText>;
using ArrayArg = Arg<ShownArray>;
using IntsArg = Arg<ShownInts>;
using OptionalIntsArg = Arg<ShownOptionalInts>;
using BytesArg = Arg<ShownBytes>;
using OptionalSceneArg = Arg<ShownOptionalScene>;

}  // namespace pelmora::python

namespace pybind11::detail {

// Takes any object: the conversion, and its refusal, is the function's.
template <typename Shown>
struct type_caster<pelmora::python::Arg<Shown>> {
  PYBIND11_TYPE_CASTER(pelmora::python::Arg<Shown>, Shown::name);
  bool load(handle source, bool) {
    value.value = source;
    return true;
  }
  static handle cast(const pelmora::python::Arg<Shown>& argument, return_value_policy, handle) {
    return argument.value.inc_ref();
  }
};

}  // namespace pybind11::detail
