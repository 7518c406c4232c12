// Fixture: a temporary store with one token made by the CLI, the library
// loaded, and the device / application / container opened as a driver does.
#pragma once

#include "SkfLoader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace skftest {

constexpr const char* kUserPin = "36925814";
constexpr const char* kAdminPin = "47104710";

std::vector<std::string> splitList(const char* buf, size_t len);

class TokenTest : public ::testing::Test {
 protected:
  // Creates token `serial` with `cliArgs` (e.g. "make-test-token --type sm2").
  void makeToken(const std::string& serial, const std::string& cliArgs);
  // EnumDev, ConnectDev(serial), EnumApplication, OpenApplication(first).
  void open(const std::string& serial);
  void openContainer(const std::string& name);
  void login(const char* pin = kUserPin);
  void closeAll();
  void TearDown() override { closeAll(); }

  ECCPUBLICKEYBLOB signPublicKey();
  std::vector<uint8_t> sm3WithZ(const ECCPUBLICKEYBLOB& pub, const std::vector<uint8_t>& msg);

  std::unique_ptr<TempStore> store_ = std::make_unique<TempStore>();
  std::unique_ptr<Skf> skf_ = std::make_unique<Skf>();
  DEVHANDLE dev_ = nullptr;
  HAPPLICATION app_ = nullptr;
  HCONTAINER cnt_ = nullptr;
};

}  // namespace skftest
