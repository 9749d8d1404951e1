// What the binding's sources (binding.cpp, bind_read.cpp, bind_convert.cpp) share:
// the filter module and code pages they load, the errors they raise, the Python
// buffers they read, and the functions the module definition in binding.cpp binds.
#pragma once
#include <dlfcn.h>
#include <sys/mman.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "convert.h"
#include "docinfo.h"
#include "encoding.h"
#include "sample.h"
#include "files.h"
#include "formats.h"
#include "loader.h"
#include "names.h"
#include "sink.h"
#ifdef JW_HAVE_INVENTORY
#include "codepages/sample.h"
#include "inventory.h"
#ifdef JW_HAVE_UNPACK
#include "unpack.h"
#endif
#endif

namespace jwpy {
namespace py = pybind11;
using namespace jwhost;

// Raised as jwfilter.Error by the package (a module that cannot be loaded, a bad encoding).
struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A code page that cannot be used: raised as jwfilter.UsageError.
struct EncodingSetupError : SetupError {
    using SetupError::SetupError;
};

// binding.cpp: the filter module, the code pages, statuses and buffers.
const CodePage &codePage(const std::string &encoding);
const Module &loadModule();
Status partAsWhole(Status s);
py::buffer_info contiguousBuffer(py::buffer &data);
std::vector<uint8_t> copyBytes(const py::buffer_info &b);

// bind_read.cpp: the document model, what salvage met, --info, the code page guess, the inventory.
std::string decode(const std::string &bytes, const CodePage &cp);
py::object salvageObject(const ConvertResult &r);
py::tuple readDocument(py::buffer data, const std::string &title, const std::string &encoding, bool salvage);
py::tuple guessEncoding(py::buffer data);
py::object guessFileEncoding(const std::string &path);
py::object docInfo(py::buffer data, const std::string &encoding);
bool looksLikeDocument(py::buffer head);
#ifdef JW_HAVE_INVENTORY
std::string inventoryText(const std::vector<std::string> &inputs, const std::string &encoding, const std::string &format,
                          bool salvage);
#endif

// bind_convert.cpp: conversion into any format of the table, written straight into a Python object.
py::tuple convertBytes(py::buffer data, const std::string &title, const std::string &encoding,
                       const std::string &format, uint64_t maxOutput, bool text, py::object choice, bool salvage,
                       const std::string &fields, int64_t sourceTime);
py::tuple convertFile(const std::string &path, const std::string &title, const std::string &encoding,
                      const std::string &format, uint64_t maxOutput, bool text, py::object choice, bool salvage,
                      const std::string &fields, int64_t sourceTime);

}  // namespace jwpy
