// Shared fixture of the cloudsim tests: one simulator per test suite (its
// start makes the keys, so sharing keeps the suite fast), a scratch folder
// per test, and small JSON and openssl helpers.
#pragma once

#include "SimServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

class SimSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tmp_ = std::make_unique<TempDir>();
        sim_ = std::make_unique<simtest::SimServer>();
        startOk_ = sim_->start(tmp_->file("state"));
    }
    static void TearDownTestSuite()
    {
        // A clean stop is part of the contract (and where sanitizers report).
        int rc = startOk_ ? sim_->stop() : 0;
        if (rc != 0) ADD_FAILURE() << "cloudsim exited with " << rc << ": " << ReadFile(sim_->file("stderr.log"));
        sim_.reset();
        tmp_.reset();
    }
    void SetUp() override { ASSERT_TRUE(startOk_) << "cloudsim did not start: " << ReadFile(sim_->file("stderr.log")); }

    simtest::SimServer& sim() { return *sim_; }
    std::string work(const std::string& name) { return scratch_.file(name); }

    // Runs a command in the scratch folder; returns the exit status.
    int sh(const std::string& cmd, std::string* out = nullptr)
    {
        return RunCommand("cd '" + scratch_.path() + "' && " + cmd, out);
    }

    static std::string str(const rapidjson::Value& v, const char* key)
    {
        auto it = v.FindMember(key);
        return (it != v.MemberEnd() && it->value.IsString()) ? it->value.GetString() : std::string();
    }
    static bool parse(const std::string& body, rapidjson::Document& doc)
    {
        doc.Parse(body.c_str(), body.size());
        return !doc.HasParseError() && doc.IsObject();
    }
    // "message" of a JSON answer, or "<not json>".
    static std::string message(const simtest::Reply& r)
    {
        rapidjson::Document d;
        return parse(r.body, d) ? str(d, "message") : "<not json>";
    }

    // A PKCS#10 made by the openssl tool: "rsa" or "sm2"; key in <stem>.key.
    std::string makeP10(const std::string& kind, const std::string& stem, const std::string& subject)
    {
        std::string cmd = kind == "rsa"
            ? "openssl req -new -newkey rsa:2048 -nodes -keyout " + stem + ".key -sha256"
            : "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + stem +
                  ".key && openssl req -new -key " + stem + ".key -sm3 -sigopt distid:1234567812345678";
        std::string out;
        EXPECT_EQ(0, sh(cmd + " -subj '" + subject + "' -outform DER -out " + stem + ".der", &out)) << out;
        return simtest::b64(ReadFile(work(stem + ".der")));
    }

    // Writes Base64 DER certificate text as PEM file name.
    void writeCertPem(const std::string& base64, const std::string& name)
    {
        WriteFile(work(name + ".der"), simtest::unb64(base64));
        std::string out;
        ASSERT_EQ(0, sh("openssl x509 -inform DER -in " + name + ".der -out " + name + ".pem", &out)) << out;
    }

private:
    TempDir scratch_;
    static inline std::unique_ptr<TempDir> tmp_;
    static inline std::unique_ptr<simtest::SimServer> sim_;
    static inline bool startOk_ = false;
};
