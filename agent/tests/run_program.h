// Runs a program with arguments, collecting its standard output and error,
// within a time limit (the program is killed when it passes).
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace korvane::agent_testing {

struct ProgramResult {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// env entries ("NAME=value") are added to this process's environment.
ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const std::vector<std::string>& env = {});

}  // namespace korvane::agent_testing
