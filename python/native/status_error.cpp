#include "status_error.h"

namespace fmres::python {
namespace py = pybind11;

void check(fmres_status status, const char* message) {
  if (status == FMRES_OK) return;
  throw StatusError(status,
                    message != nullptr && *message != '\0' ? message : fmres_status_name(status));
}

void register_status_errors(py::module_& module) {
  module.def("status_name", [](int status) {
    return std::string(fmres_status_name(static_cast<fmres_status>(status)));
  });
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const StatusError& error) {
      // Looked up at raise time: the classes live in Python, and fmres.errors is imported by the
      // package before this module, so the import is a dictionary look-up.
      const py::object from_status = py::module_::import("fmres.errors").attr("from_status");
      const py::object exception =
          from_status(static_cast<int>(error.status()),
                      std::string(fmres_status_name(error.status())), std::string(error.what()));
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    }
  });
}

}  // namespace fmres::python
