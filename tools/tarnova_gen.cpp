// tarnova-gen N [--seed S]: writes a realistic collection of N books in the CDB format to
// standard output.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>

#include "collection_generator.h"

int main(int argc, char** argv) {
  CLI::App app{"Writes a realistic book collection of N records in the CDB format to stdout."};
  int64_t records = 0;
  uint64_t seed = 1;
  // Record identifiers are at most 10 characters.
  app.add_option("N", records, "number of records")
      ->required()
      ->check(CLI::Range(0LL, 9999999999LL));
  app.add_option("--seed", seed, "seed; the same seed gives the same file")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  std::ios::sync_with_stdio(false);
  tarnova::tools::WriteCollection(records, seed, std::cout);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "tarnova-gen: writing to standard output failed\n";
    return 1;
  }
  return 0;
}
