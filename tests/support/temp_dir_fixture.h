// A fixture that gives each test a fresh empty directory, dir_, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "support/temp_dir.h"

namespace fmres::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace();
    dir_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }
  // The names of what the directory holds now.
  std::vector<std::filesystem::path> entries() const { return temp_->entries(); }

  std::filesystem::path dir_;

 private:
  std::optional<TempDir> temp_;
};

}  // namespace fmres::testing
