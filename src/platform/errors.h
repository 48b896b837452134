#pragma once
// The app's failure types. Messages are the texts that callers show or log.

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
class IoError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quillfen
