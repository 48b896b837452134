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
// A file or store that cannot be opened, read or written: the app package, a folder's file,
// the preferences store. The caller may go on without it; the message names what failed.
class IoError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quillfen
