// Host exceptions. Every failure of the component reaches the host as exception_io_data;
// cancellation as exception_aborted.
#pragma once
#include <stdexcept>
#include <string>

// Base of the three input/output failures below. A handler for it catches them all, so a handler
// for a derived type must come before it.
class exception_io : public std::runtime_error {
 public:
  exception_io() : std::runtime_error("Input/output error") {}
  explicit exception_io(const std::string& message) : std::runtime_error(message) {}
};

class exception_io_data : public exception_io {
 public:
  exception_io_data() : exception_io("Unsupported format or corrupted file") {}
  explicit exception_io_data(const std::string& message) : exception_io(message) {}
};

class exception_io_not_found : public exception_io {
 public:
  exception_io_not_found() : exception_io("Object not found") {}
  explicit exception_io_not_found(const std::string& message) : exception_io(message) {}
};

class exception_io_denied : public exception_io {
 public:
  exception_io_denied() : exception_io("Access denied") {}
  explicit exception_io_denied(const std::string& message) : exception_io(message) {}
};

// Derives from std::runtime_error and not from exception_io, so a handler for input/output
// failures lets a cancellation pass. A handler for std::runtime_error catches both, and needs an
// earlier one for this type to tell them apart.
class exception_aborted : public std::runtime_error {
 public:
  exception_aborted() : std::runtime_error("User abort") {}
};
