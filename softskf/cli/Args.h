// Command-line parsing for the softskf CLI: "softskf COMMAND [--opt value]...
// [--flag]...". Options are declared per command so unknown ones are errors.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace softskf::cli {

class Args {
 public:
  // valueOpts take a value, flagOpts do not. Returns false with `error` set.
  bool parse(const std::vector<std::string>& argv, const std::set<std::string>& valueOpts,
             const std::set<std::string>& flagOpts, std::string& error);
  bool has(const std::string& k) const { return values_.count(k) || flags_.count(k); }
  std::string get(const std::string& k, const std::string& def = "") const;
  bool flag(const std::string& k) const { return flags_.count(k) != 0; }

 private:
  std::map<std::string, std::string> values_;
  std::set<std::string> flags_;
};

}  // namespace softskf::cli
