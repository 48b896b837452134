#pragma once
// The app's failure types. Messages are the texts that callers show or log.
//   throw IoError("Could not read from the app package: it was cut short");

#include <stdexcept>

namespace quillfen {

class FormatError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};
class CryptographicError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};
class InvalidArgumentError : public std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
// A file, folder or store that cannot be made, opened, read, written or locked: the app
// package, a folder's file, the preferences store, the data folder and the files the app keeps
// in it. The caller may go on without it; the message names what failed.
class IoError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quillfen
