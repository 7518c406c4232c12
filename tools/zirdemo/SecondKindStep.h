// The second token kind in the demo: a software second-kind token (softshe)
// plugged beside the SKF tokens on its own fake USB device (1ea8:c102), its
// certificate and person data shown, a digest signed and checked by openssl,
// one refusal shown, then the device unplugged.
#pragma once

#include <umockdev.h>

#include <functional>
#include <string>
#include <utility>

struct SecondKindDemo {
    std::string cli;      // the softshe command
    std::string store;    // ZIR_SOFTSHE_DIR (set before the library's first use)
    std::string workDir;  // scratch folder for files handed to openssl
    UMockdevTestbed* testbed = nullptr;
    // The next status event of the library; false on time-out.
    std::function<bool(std::pair<int, std::string>&)> nextEvent;
};

// Prints each step; false at the first failed step.
bool RunSecondKindStep(const SecondKindDemo& d);
