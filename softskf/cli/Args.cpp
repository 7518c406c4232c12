/*
 * Parses a flat argument list of --key value, --key=value and --flag forms against per-command
 * option sets, filling a map of values and a set of flags.
 */
#include "softskf/cli/Args.h"

namespace softskf::cli {

// Every argument must begin with "--"; there are no positional arguments. A repeated value option
// keeps its last value. A value after a space is taken as is, even if it starts with "--".
// Example: {"--serial","A","--json"} yields values_{serial:A} and flags_{json}.
bool Args::parse(const std::vector<std::string>& argv, const std::set<std::string>& valueOpts,
                 const std::set<std::string>& flagOpts, std::string& error) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.rfind("--", 0) != 0) {
      error = "unexpected argument '" + a + "'";
      return false;
    }
    std::string key = a.substr(2), value;
    bool inlineValue = false;
    if (auto eq = key.find('='); eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
      inlineValue = true;
    }
    if (flagOpts.count(key)) {
      if (inlineValue) {
        error = "option --" + key + " takes no value";
        return false;
      }
      flags_.insert(key);
    } else if (valueOpts.count(key)) {
      if (!inlineValue) {
        if (i + 1 >= argv.size()) {
          error = "option --" + key + " needs a value";
          return false;
        }
        value = argv[++i];
      }
      values_[key] = value;
    } else {
      error = "unknown option --" + key;
      return false;
    }
  }
  return true;
}

// Returns def only when the key was never given; an explicitly empty value such as --app= returns
// "".
std::string Args::get(const std::string& k, const std::string& def) const {
  auto it = values_.find(k);
  return it == values_.end() ? def : it->second;
}

}  // namespace softskf::cli
