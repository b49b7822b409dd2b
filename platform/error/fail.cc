#include "platform/error/fail.h"

#include <cstring>

namespace gnx {

void Failure::operator()(const std::string& what) const { throw Error(number_, source_, what); }

void Failure::operator()(const std::string& what, int error) const {
  throw Error(number_, source_, error != 0 ? what + ": " + std::strerror(error) : what);
}

void Failure::Again(const Error& cause, const std::string& before) const {
  throw Error(cause.number(), source_, before + cause.description());
}

}  // namespace gnx
