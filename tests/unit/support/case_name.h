// Names parameterised tests after their cases' labels.
#pragma once

#include <cctype>
#include <string>

namespace tarnova::testing {

// For INSTANTIATE_TEST_SUITE_P with cases that carry a `label`: the label with every character
// other than a letter or digit replaced by '_'.
inline const auto kCaseName = [](const auto& info) {
  std::string name = info.param.label;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
};

}  // namespace tarnova::testing
